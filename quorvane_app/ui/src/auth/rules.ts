// The sign-in page's rules without React: e-mail checks, masking for logs,
// the text shown for a sign-in failure, and the sign-up cooldown.
import { readStored, writeStored } from '../lib/storage';

export type AuthMode = 'password' | 'signup' | 'reset';
export type AuthChannel = 'email' | 'google' | 'local';
export type FieldErrors = { email?: string; password?: string; form?: string };

export const MODES: Record<AuthMode, { heading: string; subtitle: string; submit: string; needsPassword: boolean }> = {
  password: { heading: 'Sign in to Quorvane', subtitle: 'Continue to your projects and editing workspace.', submit: 'Sign In', needsPassword: true },
  signup: { heading: 'Create your account', subtitle: 'Create a workspace for your clips, publishing, and performance data.', submit: 'Create account', needsPassword: true },
  reset: { heading: 'Continue with email', subtitle: 'We will send a secure link to the email connected to your workspace.', submit: 'Send email link', needsPassword: false },
};

export const EMAIL_REQUIRED = 'Email address is required.';
export const EMAIL_INVALID = 'Enter a valid email address.';
export const PASSWORD_REQUIRED = 'Password is required.';

const EMAIL_PATTERN = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
// Looks finished: an "@" after the first character with a "." somewhere after it.
const LOOKS_COMPLETE = /^.+@.*\./;

export function normalizeEmail(email: string): string {
  return email.trim().toLowerCase();
}

export function isValidEmail(email: string): boolean {
  return EMAIL_PATTERN.test(normalizeEmail(email));
}

// The e-mail field's error while typing ('' for none).
export function emailErrorWhileTyping(email: string, touched: boolean): string {
  const value = normalizeEmail(email);
  if (!value) return touched ? EMAIL_REQUIRED : '';
  if (!touched && !LOOKS_COMPLETE.test(value)) return '';
  return EMAIL_PATTERN.test(value) ? '' : EMAIL_INVALID;
}

export function submitErrors(mode: AuthMode, email: string, password: string): FieldErrors {
  const errors: FieldErrors = {};
  const value = normalizeEmail(email);
  if (!value) errors.email = EMAIL_REQUIRED;
  else if (!EMAIL_PATTERN.test(value)) errors.email = EMAIL_INVALID;
  if (MODES[mode].needsPassword && !password) errors.password = PASSWORD_REQUIRED;
  return errors;
}

// E-mail addresses in logs: "ab***@host" (longer local part) or "ab*@host".
export function maskEmail(email: string | null | undefined): string {
  const text = (email ?? '').trim();
  const at = text.lastIndexOf('@');
  if (at < 0 || at === text.length - 1) return '<unknown>';
  const local = text.slice(0, at);
  return `${local.slice(0, 2)}${local.length > 2 ? '***' : '*'}@${text.slice(at + 1)}`;
}

const FAILURE_TEXTS: ReadonlyArray<[string[], string]> = [
  [['invalid login credentials'], 'Email or password is incorrect. Check your details or create an account.'],
  [['email not confirmed'], 'Please confirm your email before signing in. Check your inbox for the verification link.'],
  [['user already registered', 'already registered'], 'This email is already registered. Sign in instead.'],
  [['password should be at least', 'password must be at least'], 'Use a password with at least 6 characters.'],
  [['signup is disabled', 'signups not allowed'], 'Account creation is temporarily unavailable. Try again later.'],
  [['email rate limit', 'rate limit', 'too many requests'], 'Too many attempts. Please wait a few minutes and try again.'],
  [['failed to fetch', 'network', 'timeout', 'request failed'], 'We could not reach Quorvane right now. Check your connection and try again.'],
];

// What the form shows for a failed sign-in; the raw error goes to the log only.
export function signInErrorText(displayText: string, mode: AuthMode, channel: AuthChannel): string {
  const text = displayText.toLowerCase();
  for (const [needles, shown] of FAILURE_TEXTS) {
    if (needles.some((needle) => text.includes(needle))) return shown;
  }
  if (channel === 'google') return 'We could not complete Google sign-in. Please try again.';
  if (channel === 'local') return 'We could not open your local workspace. Please restart Quorvane and try again.';
  if (mode === 'signup') return 'We could not create your account right now. Please try again.';
  if (mode === 'reset') return 'We could not send the email link right now. Please try again.';
  return 'We could not sign you in right now. Please try again.';
}

// ---- sign-up cooldown --------------------------------------------------------

export const SIGNUP_COOLDOWN_MS = 300_000;

export function cooldownKey(email: string): string {
  return `quorvane.signup-email-cooldown.${normalizeEmail(email)}`;
}

export function startCooldown(email: string, nowMs: number): void {
  writeStored(cooldownKey(email), String(nowMs + SIGNUP_COOLDOWN_MS));
}

// Whole seconds left, rounded up; 0 when expired, absent or unreadable.
export function cooldownSeconds(email: string, nowMs: number): number {
  const until = Number(readStored(cooldownKey(email)));
  if (!Number.isFinite(until) || until <= nowMs) return 0;
  return Math.ceil((until - nowMs) / 1000);
}

export function formatMinutesSeconds(seconds: number): string {
  const s = Math.max(0, Math.trunc(seconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

// ---- account panel -------------------------------------------------------------

export function profileInitials(name: string): string {
  const words = name.trim().split(/\s+/).filter(Boolean).slice(0, 2);
  const initials = words.map((w) => w[0]).join('').toUpperCase();
  return initials || 'QV';
}

export function isErrorMessage(message: string): boolean {
  return /failed|error|not configured|not signed/i.test(message);
}
