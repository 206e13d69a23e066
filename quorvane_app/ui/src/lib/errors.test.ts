import { describe, expect, it } from 'vitest';
import { displayErrorText, errorTextForLog, isNetworkError } from './errors';

describe('display text of an error', () => {
  it.each<[unknown, string]>([
    ['Request failed (422): {"detail":[{"msg":"a"},{"msg":"b"}]}', 'HTTP 422: a; b'],
    ['Request failed (401): {"detail":"Token expired"}', 'HTTP 401: Token expired'],
    ['Request failed (500): {"detail":{"code":7}}', 'HTTP 500: {"code":7}'],
    ['Request failed (502):   <html>bad\ngateway</html>  ', 'HTTP 502: <html>bad\ngateway</html>'],
    ['Request failed (500): ', 'Request failed'],
    ['Request failed (400): {"detail":[{"loc":1}]}', 'HTTP 400: {"loc":1}'],
    [new Error('Select a valid video file'), 'Select a valid video file'],
    ['{"detail":"plain detail"}', 'plain detail'],
    [{ code: 3 }, '{"code":3}'],
    [42, '42'],
  ])('%j -> %j', (error, expected) => {
    expect(displayErrorText(error)).toBe(expected);
  });

  it('log text keeps message and stack', () => {
    const e = new Error('boom');
    e.stack = 'at somewhere';
    expect(errorTextForLog(e)).toBe('boom\nat somewhere');
    e.stack = 'Error: boom\n at x';
    expect(errorTextForLog(e)).toBe('Error: boom\n at x');
    expect(errorTextForLog(undefined)).toBe('undefined');
  });

  it.each([
    ['error sending request for url', true],
    ['Operation Timed Out', true],
    ['ECONNREFUSED 127.0.0.1', true],
    ['HTTP 422: bad input', false],
  ])('network failure test: %s', (text, expected) => {
    expect(isNetworkError(new Error(text))).toBe(expected);
  });
});
