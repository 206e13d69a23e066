// The full-page sign-in: product showcase, Google, e-mail and password,
// account creation, the reset link and the local workspace. Sign-in failures
// stay on the page in the form's words; the raw error goes to the log only.
import { ChevronLeft, ChevronRight, Eye, EyeOff } from 'lucide-react';
import { useCallback, useEffect, useRef, useState, type FormEvent } from 'react';
import { isDesktopShell } from '../bridge/shell';
import { BrandLogo } from '../chrome/BrandLogo';
import { displayErrorText, errorTextForLog } from '../lib/errors';
import { log } from '../lib/log';
import { checkEmailStatus } from '../service/client';
import { AUTH_REDIRECT_URL, exchangeCode, openOutside, resendSignup, resetPassword, signInWithGoogle, signInWithPassword, signUp } from './client';
import { redactLink } from './links';
import {
  cooldownSeconds, emailErrorWhileTyping, formatMinutesSeconds, maskEmail, MODES, normalizeEmail, signInErrorText,
  startCooldown, submitErrors, isValidEmail, type AuthChannel, type AuthMode, type FieldErrors,
} from './rules';

export const SLIDES = [
  { eyebrow: 'AI highlight discovery', title: 'Find the moments worth sharing.', description: 'Turn long game sessions into ranked, editable clips without moving source footage off your device.', image: '/auth/project-library.jpg', alt: 'Quorvane project library with generated game highlights' },
  { eyebrow: 'Vertical-first editing', title: 'Keep gameplay and reactions in frame.', description: 'Refine AI-selected layouts, facecam crops, captions, and timing in one focused editing workspace.', image: '/auth/reframe-facecam.jpg', alt: 'Quorvane editor showing a vertical gameplay and facecam reframe' },
  { eyebrow: 'Publish and learn', title: 'Close the loop after every upload.', description: 'Schedule finished clips, track channel performance, and carry what works into the next edit.', image: '/auth/publishing-analytics.jpg', alt: 'Quorvane analytics workspace with publishing performance' },
] as const;
const SLIDE_MS = 6500;

export type SignInPageProps = {
  serviceUrl: string;
  websiteUrl: string;
  // Completes a sign-in (the workspace's configuration save).
  completeSignIn: (email: string) => Promise<void>;
  // The local workspace without an account.
  onSkip: () => Promise<void>;
};

function useSlides(): [number, (n: number) => void] {
  const [slide, setSlide] = useState(0);
  useEffect(() => {
    const reduced = typeof window.matchMedia === 'function' && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
    if (reduced) return;
    const timer = setInterval(() => setSlide((s) => (s + 1) % SLIDES.length), SLIDE_MS);
    return () => clearInterval(timer);
  }, [slide]);
  return [slide, (n: number) => setSlide((n + SLIDES.length) % SLIDES.length)];
}

export function SignInPage({ serviceUrl, websiteUrl, completeSignIn, onSkip }: SignInPageProps) {
  const [mode, setMode] = useState<AuthMode>('password');
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [showPassword, setShowPassword] = useState(false);
  const [errors, setErrors] = useState<FieldErrors>({});
  const [touched, setTouched] = useState(false);
  const [note, setNote] = useState('');
  const [submitting, setSubmitting] = useState(false);
  const [googleBusy, setGoogleBusy] = useState(false);
  const [cooldown, setCooldown] = useState(0);
  const [slide, setSlide] = useSlides();
  const modeInfo = MODES[mode];

  // The cooldown is per address and survives reloads (it is in storage).
  useEffect(() => {
    if (mode !== 'signup' || !isValidEmail(email)) {
      setCooldown(0);
      return;
    }
    const tick = () => setCooldown(cooldownSeconds(email, Date.now()));
    tick();
    const timer = setInterval(tick, 1000);
    return () => clearInterval(timer);
  }, [mode, email, note]);

  const switchMode = (next: AuthMode) => {
    setMode(next);
    setErrors({});
    setNote('');
    setTouched(false);
  };

  const fail = (error: unknown, channel: AuthChannel) =>
    setErrors((e) => ({ ...e, form: signInErrorText(displayErrorText(error), mode, channel) }));

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    const masked = maskEmail(normalizeEmail(email));
    log('info', 'auth', `email auth submit requested mode=${mode} email=${masked}`);
    const fieldErrors = submitErrors(mode, email, password);
    const names = Object.keys(fieldErrors);
    if (names.length) {
      log('warn', 'auth', `email auth submit validation failed mode=${mode} fields=${names.join(',')}`);
      setTouched(true);
      setErrors(fieldErrors);
      return;
    }
    const normalized = normalizeEmail(email);
    if (mode === 'signup') {
      const wait = cooldownSeconds(normalized, Date.now());
      if (wait > 0) {
        setErrors({ form: `Please wait ${formatMinutesSeconds(wait)} before requesting another verification email.` });
        log('warn', 'auth', `email signup cooldown blocked email=${masked} seconds=${wait}`);
        return;
      }
    }
    setSubmitting(true);
    setErrors({});
    setNote('');
    log('info', 'auth', `email auth processing started mode=${mode} email=${masked}`);
    try {
      if (mode === 'signup') {
        log('info', 'auth', `email signup registration check started email=${masked}`);
        const status = await checkEmailStatus(serviceUrl, normalized);
        log('info', 'auth', `email signup registration check completed email=${masked} registered=${Boolean(status.registered)} source=${status.source}`);
        if (status.registered) {
          setErrors({ form: 'This email is already registered. Sign in instead.' });
          return;
        }
        const data = await signUp(normalized, password);
        const user = data.user;
        const identities = user?.identities;
        log('info', 'auth', `email signup response received email=${masked} hasUser=${Boolean(user)} hasSession=${Boolean(data.session)} identityCount=${identities ? identities.length : '<unknown>'} confirmationSentAt=${user?.confirmation_sent_at ?? '<missing>'}`);
        if (data.session && user) {
          await completeSignIn(data.session.user.email ?? normalized);
          log('info', 'auth', `email auth completed mode=${mode} email=${masked}`);
          return;
        }
        if (user && (!identities?.length || !user.confirmation_sent_at)) {
          const resent = await resendSignup(normalized);
          log('info', 'auth', `email signup confirmation resend completed email=${masked} messageId=${resent?.messageId ?? '<missing>'}`);
        }
        startCooldown(normalized, Date.now());
        setNote('Check your email and open the verification link to finish creating your account.');
        log('info', 'auth', `email signup verification link sent email=${masked}`);
      } else if (mode === 'reset') {
        await resetPassword(normalized);
        setNote('Check your email and open the link to continue.');
        log('info', 'auth', `email auth link sent mode=${mode} email=${masked}`);
      } else {
        const data = await signInWithPassword(normalized, password);
        await completeSignIn(data.user?.email ?? normalized);
        log('info', 'auth', `email auth completed mode=${mode} email=${masked}`);
      }
    } catch (error) {
      log('error', 'auth', `email auth failed mode=${mode} email=${masked}`, errorTextForLog(error));
      fail(error, 'email');
    } finally {
      setSubmitting(false);
    }
  };

  const google = async () => {
    setErrors({});
    setNote('');
    const redirect = redactLink(AUTH_REDIRECT_URL);
    log('info', 'frontend', `google sign-in started source=auth-entry redirect=${redirect} configured_scheme=quorvane`);
    setGoogleBusy(true);
    try {
      await signInWithGoogle();
      // Stays busy: the deep-link callback finishes the sign-in.
      log('info', 'frontend', `google sign-in request returned source=auth-entry redirect=${redirect}`);
    } catch (error) {
      log('error', 'frontend', 'google sign-in failed source=auth-entry', errorTextForLog(error));
      fail(error, 'google');
      setGoogleBusy(false);
    }
  };

  const skip = async () => {
    setSubmitting(true);
    try {
      await onSkip();
    } catch (error) {
      fail(error, 'local');
    } finally {
      setSubmitting(false);
    }
  };

  // Browser preview only: the redirect page is this page itself.
  const callbackDone = useRef(false);
  const complete = useCallback(completeSignIn, [completeSignIn]);
  useEffect(() => {
    if (isDesktopShell() || window.location.pathname !== '/auth/callback' || callbackDone.current) return;
    callbackDone.current = true;
    (async () => {
      try {
        log('info', 'auth', 'browser auth callback exchange started');
        const session = await exchangeCode(window.location.href);
        log('info', 'auth', `browser auth callback exchange finished hasSession=${Boolean(session)}`);
        await complete(session?.user.email ?? '');
        log('info', 'auth', 'browser auth callback completed');
      } catch (error) {
        log('error', 'auth', 'browser auth callback failed', errorTextForLog(error));
        setErrors((e) => ({ ...e, form: signInErrorText(displayErrorText(error), 'password', 'google') }));
      }
    })();
  }, [complete]);

  const emailError = errors.email ?? '';
  const canSubmit = Boolean(email.trim()) && (!modeInfo.needsPassword || Boolean(password)) && !submitting && cooldown <= 0;
  const current = SLIDES[slide];

  return (
    <main className="sign-in-page">
      <section className="sign-in-showcase" aria-label="Quorvane product highlights">
        <BrandLogo />
        <p className="showcase-eyebrow">{current.eyebrow}</p>
        <h2 className="showcase-title">{current.title}</h2>
        <p className="showcase-description">{current.description}</p>
        <img className="showcase-image" src={current.image} alt={current.alt} />
        <div className="showcase-controls">
          <button type="button" className="icon-button" aria-label="Previous product highlight" onClick={() => setSlide(slide - 1)}>
            <ChevronLeft size={16} aria-hidden />
          </button>
          {SLIDES.map((s, i) => (
            <button key={s.title} type="button" className={`slide-dot${i === slide ? ' active' : ''}`}
              aria-label={`Show slide ${i + 1}: ${s.title}`} aria-pressed={i === slide} onClick={() => setSlide(i)} />
          ))}
          <button type="button" className="icon-button" aria-label="Next product highlight" onClick={() => setSlide(slide + 1)}>
            <ChevronRight size={16} aria-hidden />
          </button>
          <span className="slide-counter">{`${String(slide + 1).padStart(2, '0')} / ${String(SLIDES.length).padStart(2, '0')}`}</span>
        </div>
      </section>
      <section className="sign-in-column" aria-label="Quorvane sign in">
        <button type="button" className="btn local-workspace-button" disabled={submitting} onClick={() => void skip()}>
          <strong>Continue with local workspace</strong>
          <span className="muted">No account required. Create and edit clips on this device.</span>
        </button>
        {mode === 'reset' ? <button type="button" className="link-button" onClick={() => switchMode('password')}>Back to sign in</button> : null}
        <form className="sign-in-form" onSubmit={(e) => void submit(e)} noValidate>
          <h1>{modeInfo.heading}</h1>
          <p className="muted">{modeInfo.subtitle}</p>
          {mode !== 'reset' ? (
            <>
              <button type="button" className="btn google-button" disabled={googleBusy || submitting} onClick={() => void google()}>
                {googleBusy ? 'Opening Google...' : 'Continue with Google'}
              </button>
              <div className="divider"><span>or continue with email</span></div>
            </>
          ) : null}
          <label className="field">
            <span>{mode === 'reset' ? 'EMAIL ADDRESS' : 'Email address'}</span>
            <input type="email" name="email" autoComplete="email" placeholder="Your email address" value={email}
              aria-invalid={emailError ? true : undefined}
              onChange={(e) => {
                setEmail(e.target.value);
                setErrors((x) => ({ ...x, email: emailErrorWhileTyping(e.target.value, touched) || undefined }));
              }}
              onBlur={() => {
                setTouched(true);
                setErrors((x) => ({ ...x, email: emailErrorWhileTyping(email, true) || undefined }));
              }} />
            {emailError ? <span className="field-error" role="alert">{emailError}</span> : null}
          </label>
          {modeInfo.needsPassword ? (
            <label className="field">
              <span>Password</span>
              <span className="password-row">
                <input type={showPassword ? 'text' : 'password'} name="password" placeholder="Your password" value={password}
                  autoComplete={mode === 'signup' ? 'new-password' : 'current-password'}
                  onChange={(e) => {
                    setPassword(e.target.value);
                    setErrors((x) => ({ ...x, password: undefined }));
                  }} />
                <button type="button" className="icon-button" aria-label={showPassword ? 'Hide password' : 'Show password'}
                  onClick={() => setShowPassword((v) => !v)}>
                  {showPassword ? <EyeOff size={16} aria-hidden /> : <Eye size={16} aria-hidden />}
                </button>
              </span>
              {errors.password ? <span className="field-error" role="alert">{errors.password}</span> : null}
              {mode === 'password' && !errors.password ? (
                <button type="button" className="link-button" onClick={() => switchMode('reset')}>Forgot your password?</button>
              ) : null}
            </label>
          ) : null}
          {note ? <p className="message-line" role="status">{note}</p> : null}
          {errors.form ? <p className="message-line error form-error" role="alert">{errors.form}</p> : null}
          <button type="submit" className="btn btn-primary" disabled={!canSubmit}>
            {submitting ? 'Working...' : cooldown > 0 ? `Try again in ${formatMinutesSeconds(cooldown)}` : modeInfo.submit}
          </button>
        </form>
        <p className="switch-mode">
          {mode === 'signup' ? 'Already have an account? ' : 'New to Quorvane? '}
          <button type="button" className="link-button" onClick={() => switchMode(mode === 'signup' ? 'password' : 'signup')}>
            {mode === 'signup' ? 'Sign in' : 'Create an account'}
          </button>
        </p>
        <footer className="sign-in-footer muted">
          {"By continuing, you agree to Quorvane's "}
          <button type="button" className="link-button" onClick={() => openOutside(`${websiteUrl}/terms`)}>Terms</button>
          {' and '}
          <button type="button" className="link-button" onClick={() => openOutside(`${websiteUrl}/privacy`)}>Privacy Policy</button>
        </footer>
      </section>
    </main>
  );
}
