import { describe, expect, it } from 'vitest';
import { displayErrorText, errorTextForLog, isNetworkError, userFailureText } from './errors';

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

describe('failure texts that carry a program\'s detail', () => {
  const quota = '{"error":{"code":403,"message":"The request cannot be completed because you have exceeded your quota.","errors":[{"reason":"quotaExceeded"}]}}';
  const forbidden = '{\n "error": {\n  "code": 403,\n  "message": "The caller does not have permission.",\n  "errors": [{"reason": "forbidden"}]\n }\n}';
  it.each<[string, string | null]>([
    ['Failed to export clip: Read-only file system (os error 30)',
      'The folder is read-only, so nothing could be written there. Choose a folder you can write to and try again.'],
    ['No space left on device (os error 28)', 'The disk is full. Free some space and try again.'],
    ['failed to create /x: Permission denied (os error 13)', 'Quorvane is not allowed to write there. Choose another folder and try again.'],
    ['something: Interrupted system call (os error 4)', null],
    ['audio extraction failed: -9 (decoding or writing the audio failed) (the disk is nearly full: 3 MB free)',
      'The disk is nearly full. Free some space, then continue the task.'],
    ['audio extraction failed: -8 (the audio file cannot be written)',
      'Quorvane could not prepare this video for analysis. Continue the task to try again; if it fails again, add the video as a new project.'],
    ['audio extraction failed: -203', null],
    [`YouTube upload failed: 403 Forbidden ${quota}`, "YouTube's upload limit for this account is reached. Try again tomorrow."],
    [`YouTube upload init failed: 403 Forbidden ${forbidden}`,
      "YouTube refused the upload (HTTP 403): The caller does not have permission. Check the video and the channel's settings, then retry."],
    ['YouTube upload init failed: 401 Unauthorized {"error":"invalid_token"}',
      "YouTube did not accept the account's sign-in. Reconnect the YouTube account, then retry."],
    ['YouTube upload failed: 503 Service Unavailable <html>busy</html>',
      'YouTube could not take the upload right now (HTTP 503). Retry in a few minutes.'],
    ['Select a valid video file', null],
  ])('%j', (text, expected) => {
    expect(userFailureText(text)).toBe(expected);
    if (expected) expect(displayErrorText(new Error(text))).toBe(expected);
  });
});
