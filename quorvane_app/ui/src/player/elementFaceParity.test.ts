// The preview draws an element's text in the face the render burns in: the
// first family of the preview's stack is the face the renderer's subtitle
// style resolves to, and a face shipped in one weight is thickened by neither.
import { describe, expect, it } from 'vitest';
import { assFace } from '../../../renderer-runtime/scripts/lib/ass.mjs';
import { textStyle } from './ElementView';

const firstFamily = (stack: unknown) => String(stack).split(',')[0].trim().replace(/^["']|["']$/g, '');

describe('element text faces', () => {
  it.each([
    ['Impact', 900, 'Anton', 0],
    ['Anton', 900, 'Anton', 0],
    ['Bebas Neue', 700, 'Bebas Neue', 0],
    ['Inter', 700, 'Inter', -1],
  ])('%s at %i', (family, weight, face, bold) => {
    const css = textStyle({ fontFamily: family, fontWeight: weight }, '"Inter Variable", sans-serif');
    expect(firstFamily(css.fontFamily)).toBe(face);
    expect(css.fontSynthesis).toBe('style');
    expect(assFace(family, weight)).toMatchObject({ metrics: face, bold });
  });
});
