import { log } from '../bridge/shell';
import { errorTextForLog, isNetworkError } from './errors';

export { log };

// Failures of background network work are expected offline: they go in at
// info level with a reason instead of as warnings.
export function logFailure(source: string, operation: string, error: unknown): void {
  if (isNetworkError(error)) {
    log('info', source, `${operation} skipped reason=network_unavailable`);
  } else {
    log('warn', source, `${operation} failed`, errorTextForLog(error));
  }
}
