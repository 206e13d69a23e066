// The files of a spec's pictures and sounds: data: URLs (the editor stores
// picked images so) are written into the render's work folder, file: URLs
// and paths are used where they are (relative ones from the spec's folder).

import { statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { SpecError } from './plan.mjs';

const EXTENSIONS = { 'image/png': 'png', 'image/jpeg': 'jpg', 'image/webp': 'webp', 'image/gif': 'gif', 'image/bmp': 'bmp',
  'audio/wav': 'wav', 'audio/x-wav': 'wav', 'audio/wave': 'wav', 'audio/mpeg': 'mp3', 'audio/ogg': 'ogg', 'audio/aac': 'aac',
  'audio/mp4': 'm4a', 'audio/flac': 'flac', 'audio/webm': 'webm' };

const isFile = (p) => {
  try {
    return statSync(p).isFile();
  } catch {
    return false;
  }
};

/** The local file of `src` (what: the text naming it in a failure), or null for an empty address. */
export function mediaFile(src, { specDir, workDir, what, counter }) {
  if (typeof src !== 'string' || src.trim() === '') return null;
  const text = src.trim();
  const data = /^data:([a-z0-9.+/-]+)?(;[^,]*)?,/i.exec(text);
  if (data) {
    const type = (data[1] ?? '').toLowerCase();
    const ext = EXTENSIONS[type];
    if (!ext) throw new SpecError(`${what} is a ${type || 'untyped'} data address, which the renderer cannot read`);
    const body = text.slice(data[0].length);
    const bytes = /;base64/i.test(data[2] ?? '') ? Buffer.from(body, 'base64') : Buffer.from(decodeURIComponent(body), 'utf8');
    if (bytes.length === 0) throw new SpecError(`${what} is an empty data address`);
    const file = path.join(workDir, `media-${counter.next++}.${ext}`);
    writeFileSync(file, bytes);
    return file;
  }
  let file;
  if (/^file:/i.test(text)) {
    try {
      file = fileURLToPath(text);
    } catch (e) {
      throw new SpecError(`${what} ${text} is not a usable file address: ${e.message}`);
    }
  } else if (/^[a-z][a-z0-9+.-]+:/i.test(text)) {
    throw new SpecError(`${what} ${text} is not a local file`);
  } else {
    file = path.resolve(specDir, text);
  }
  if (!isFile(file)) throw new SpecError(`${what} ${file} not found`);
  return file;
}
