import { describe, expect, it } from 'vitest';
import { badgeText, profileOf, relativeTime } from './relativeTime';

describe('workspace chrome texts', () => {
  const now = Date.UTC(2026, 5, 15, 12);
  it.each([
    [30_000, 'Just now'],
    [90_000, '1m ago'],
    [59 * 60_000, '59m ago'],
    [26 * 3600_000, '1d ago'],
    [-5_000, 'Just now'],
  ])('%i ms ago reads %s', (ago, expected) => expect(relativeTime(now - ago, now)).toBe(expected));

  it('profiles, initials and the badge', () => {
    expect(profileOf({ id: 'u', user_metadata: { full_name: ' ', name: 'river stone maple' } })).toMatchObject({
      displayName: 'river stone maple', initials: 'RS', identity: 'Quorvane account' });
    expect(profileOf({ id: 'u', email: 'kim@example.com' })).toMatchObject({ displayName: 'kim', initials: 'K' });
    expect([badgeText(120), badgeText(99)]).toEqual(['99+', '99']);
  });
});
