// The door check of a video spec against the shape the application declares
// for it (videoSpecShape.mjs, generated from the C++ records): every member is
// a declared one and of its declared type. Whether a member must be present
// is left to checkSpec, which knows what the render can do without.
// The one-line texts are the application's own (record_schema.cpp).

import shapes from './videoSpecShape.mjs';

function found(v) {
  if (v === null) return 'null';
  if (typeof v === 'boolean') return `boolean \`${v}\``;
  if (typeof v === 'number') return Number.isInteger(v) ? `integer \`${v}\`` : `floating point \`${v}\``;
  if (typeof v === 'string') return `string ${JSON.stringify(v)}`;
  return Array.isArray(v) ? 'sequence' : 'map';
}

function expected(t) {
  switch (t.kind) {
    case 'string': return 'a string';
    case 'boolean': return 'a boolean';
    case 'integer': return 'an integer';
    case 'number': return 'a number';
    case 'array': return 'a sequence';
    case 'optional': return `${expected(t.element)} or null`;
    case 'record': return `struct ${t.name}`;
    case 'object':
    case 'map': return 'a map';
    case 'enum': return `one of ${t.values.map((v) => JSON.stringify(v)).join(' ')}`;
    default: return 'any value';
  }
}

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

function topLevelMatches(v, t) {
  switch (t.kind) {
    case 'string':
    case 'enum': return typeof v === 'string';
    case 'boolean': return typeof v === 'boolean';
    case 'integer': return Number.isInteger(v);
    case 'number': return typeof v === 'number';
    case 'array': return Array.isArray(v);
    case 'optional': return v === null || topLevelMatches(v, t.element);
    case 'record':
    case 'object':
    case 'map': return isObject(v);
    default: return true;
  }
}

// Members are looked at in byte order of their keys, as the application does.
const byteOrder = (a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b));

// The first fault of `v` as `type`, as its one line, or null.
function valueFault(v, t, path) {
  if (!topLevelMatches(v, t)) return `\`${path}\`: invalid type: ${found(v)}, expected ${expected(t)}`;
  switch (t.kind) {
    case 'optional': return v === null ? null : valueFault(v, t.element, path);
    case 'enum': return t.values.includes(v) ? null : `\`${path}\`: invalid value: ${found(v)}, expected ${expected(t)}`;
    case 'array':
      for (let i = 0; i < v.length; i += 1) {
        const fault = valueFault(v[i], t.element, `${path}[${i}]`);
        if (fault) return fault;
      }
      return null;
    case 'map':
      for (const key of Object.keys(v).sort(byteOrder)) {
        const fault = valueFault(v[key], t.element, `${path}.${key}`);
        if (fault) return fault;
      }
      return null;
    case 'record': return recordFault(v, t.name, path);
    default: return null;
  }
}

// Each record's fields by key, made once: a spec visits a record per caption word.
const fieldsByRecord = new Map(Object.entries(shapes).map(([name, shape]) => [name, new Map(shape.fields.map((f) => [f.key, f]))]));

function recordFault(doc, name, path) {
  const fields = fieldsByRecord.get(name);
  const prefix = path ? `${path}.` : '';
  for (const key of Object.keys(doc).sort(byteOrder)) {
    const field = fields.get(key);
    if (!field) return `\`${prefix}${key}\`: unknown member`;
    const fault = valueFault(doc[key], field.type, `${prefix}${key}`);
    if (fault) return fault;
  }
  return null;
}

// The first unknown or mistyped member of `doc` read as the record `name`, as
// one line, or null when it has the declared shape.
export function shapeFault(doc, name) {
  if (!isObject(doc)) return `invalid type: ${found(doc)}, expected struct ${name}`;
  return recordFault(doc, name, '');
}
