import { describe, expect, it } from 'vitest';
import { outputAspect } from './reframeOps';

describe('the reframe inspector’s output shape', () => {
  it.each([
    ['9:16', 1080 / 1920], ['16:9', 1920 / 1080], ['1:1', 1], ['4:5', 1080 / 1350], [undefined, 1080 / 1920],
    // The render makes an odd source size even, and so does the crop drawn for it.
    ['original', 1918 / 1080],
  ])('%s is the render’s output', (format, aspect) => {
    expect(outputAspect(format, 1917, 1079)).toBeCloseTo(aspect, 9);
  });
});
