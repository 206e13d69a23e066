import { afterEach, describe, expect, it, vi } from 'vitest';
import { stubPage } from '../test/memoryStorage';
import {
  cooldownKey, cooldownSeconds, emailErrorWhileTyping, formatMinutesSeconds, isErrorMessage, maskEmail, profileInitials,
  signInErrorText, startCooldown, submitErrors, type AuthChannel, type AuthMode,
} from './rules';

afterEach(() => vi.unstubAllGlobals());

describe('e-mail masking in logs', () => {
  it.each([
    ['ab@example.com', 'ab*@example.com'],
    ['alice@example.com', 'al***@example.com'],
    ['a@x.io', 'a*@x.io'],
    ['abc@x.io', 'ab***@x.io'],
    ['no-domain', '<unknown>'],
    ['trailing@', '<unknown>'],
    ['', '<unknown>'],
  ])('%s -> %s', (email, masked) => expect(maskEmail(email)).toBe(masked));
});

describe('e-mail field while typing', () => {
  it.each([
    // [text, touched, shown]
    ['', false, ''],
    ['', true, 'Email address is required.'],
    ['alice@example', false, ''],             // no "." after "@" yet: looks unfinished
    ['alice@example', true, 'Enter a valid email address.'],
    ['alice@exa.', false, 'Enter a valid email address.'],
    ['al ice@example.com', false, 'Enter a valid email address.'],
    ['@example.com', false, ''],              // "@" must come after the first character to look finished
    ['  Alice@Example.COM ', false, ''],
  ])('%j touched=%s -> %j', (text, touched, shown) => expect(emailErrorWhileTyping(text, touched)).toBe(shown));

  it('submit names every field that blocks the mode', () => {
    expect(submitErrors('password', '', '')).toEqual({ email: 'Email address is required.', password: 'Password is required.' });
    expect(submitErrors('signup', 'bad@host', 'x')).toEqual({ email: 'Enter a valid email address.' });
    expect(submitErrors('reset', 'a@b.co', '')).toEqual({});
  });
});

describe('sign-in failure text', () => {
  it.each<[string, AuthMode, AuthChannel, string]>([
    ['AuthApiError: Invalid login credentials', 'password', 'email', 'Email or password is incorrect. Check your details or create an account.'],
    ['Email not confirmed', 'password', 'email', 'Please confirm your email before signing in. Check your inbox for the verification link.'],
    ['User already registered', 'signup', 'email', 'This email is already registered. Sign in instead.'],
    ['Password should be at least 6 characters', 'signup', 'email', 'Use a password with at least 6 characters.'],
    ['Signups not allowed for this instance', 'signup', 'email', 'Account creation is temporarily unavailable. Try again later.'],
    ['email rate limit exceeded', 'reset', 'email', 'Too many attempts. Please wait a few minutes and try again.'],
    ['TypeError: Failed to fetch', 'password', 'google', 'We could not reach Quorvane right now. Check your connection and try again.'],
    ['boom', 'password', 'google', 'We could not complete Google sign-in. Please try again.'],
    ['boom', 'signup', 'local', 'We could not open your local workspace. Please restart Quorvane and try again.'],
    ['boom', 'signup', 'email', 'We could not create your account right now. Please try again.'],
    ['boom', 'reset', 'email', 'We could not send the email link right now. Please try again.'],
    ['boom', 'password', 'email', 'We could not sign you in right now. Please try again.'],
  ])('%s (%s, %s)', (error, mode, channel, shown) => expect(signInErrorText(error, mode, channel)).toBe(shown));
});

describe('sign-up cooldown', () => {
  it('blocks the same address for five minutes, counting down, and no other address', () => {
    const storage = stubPage();
    const now = 1_700_000_000_000;
    startCooldown('  Alice@Example.com ', now);
    expect(storage.get('quorvane.signup-email-cooldown.alice@example.com')).toBe(String(now + 300_000));
    expect(formatMinutesSeconds(cooldownSeconds('alice@example.com', now))).toBe('5:00');
    expect(cooldownSeconds('alice@example.com', now + 1)).toBe(300);          // rounded up
    expect(formatMinutesSeconds(cooldownSeconds('alice@example.com', now + 241_000))).toBe('0:59');
    expect(cooldownSeconds('alice@example.com', now + 300_000)).toBe(0);
    expect(cooldownSeconds('bob@example.com', now)).toBe(0);
  });

  it('an unreadable stored value counts as no cooldown', () => {
    const storage = stubPage();
    storage.set(cooldownKey('a@b.co'), 'soon');
    expect(cooldownSeconds('a@b.co', 0)).toBe(0);
  });
});

describe('account panel', () => {
  it.each([['Ada Lovelace King', 'AL'], ['ada', 'A'], ['   ', 'QV']])('initials of %j', (name, initials) =>
    expect(profileInitials(name)).toBe(initials));

  it.each([['Profile saved', false], ['Request failed method=GET', true], ['Supabase is not configured', true],
    ['Not signed in', true], ['Some Error', true]])('%j styled as error: %s', (text, error) => expect(isErrorMessage(text)).toBe(error));
});
