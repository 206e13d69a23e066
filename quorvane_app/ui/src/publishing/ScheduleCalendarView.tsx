// The schedule's calendar view: a month of the planned posts.
import { Avatar } from './Avatar';
import { addMonths, dayKey, gridDays, monthStart } from './calendar';
import { formatMonthTitle, formatTime } from './format';
import type { PlannedPost } from './planning';

export function ScheduleCalendarView({ month, posts, onMonth }: { month: Date; posts: readonly PlannedPost[]; onMonth: (month: Date) => void }) {
  const postsByDay = new Map<string, PlannedPost[]>();
  for (const post of posts) {
    const key = dayKey(post.scheduledAt);
    const list = postsByDay.get(key);
    if (list) list.push(post); else postsByDay.set(key, [post]);
  }
  const todayKey = dayKey(new Date());
  return (
    <section className="schedule-calendar" aria-label="Planned posts calendar">
      <div className="schedule-calendar-head">
        <strong>{formatMonthTitle(month)}</strong>
        <button className="icon-button" aria-label="Previous month" onClick={() => onMonth(addMonths(month, -1))}>‹</button>
        <button className="btn btn-small" onClick={() => onMonth(monthStart(new Date()))}>Today</button>
        <button className="icon-button" aria-label="Next month" onClick={() => onMonth(addMonths(month, 1))}>›</button>
      </div>
      <div className="mini-calendar">
        {['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun'].map((d) => <div key={d} className="weekday">{d}</div>)}
        {gridDays(month).map((day) => {
          const list = postsByDay.get(dayKey(day)) ?? [];
          const outside = day.getMonth() !== month.getMonth();
          return (
            <div key={day.getTime()} className={`mini-day${outside ? ' outside' : ''}${dayKey(day) === todayKey ? ' today' : ''}`}>
              <span className="day-number">{day.getDate()}</span>
              {list.slice(0, 4).map((post) => (
                <div key={post.id} className="mini-post">
                  {post.clip.thumbnailSrc ? <img src={post.clip.thumbnailSrc} alt="" loading="lazy" /> : null}
                  <Avatar url={post.destination.thumbnailUrl} title={post.destination.title} platform={post.destination.platform} />
                  <span>{post.destination.title}</span>
                  <span className="muted">{formatTime(post.scheduledAt)}</span>
                </div>
              ))}
              {list.length > 4 ? <span className="muted">+{list.length - 4} more</span> : null}
            </div>
          );
        })}
      </div>
    </section>
  );
}
