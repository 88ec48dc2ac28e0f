import { QueryClient } from '@tanstack/react-query';
import { ApiError, NOT_JSON_CODE, NO_SERVICE_CODE, TIMEOUT_CODE } from './api';
import { AnswerShapeError } from './answer-shape';

/**
 * Whether asking again may mend a failure: not for a refused request (4xx),
 * no service address, an answer that is not JSON, or one of the wrong shape.
 */
export function worthAskingAgain(error: unknown): boolean {
  if (error instanceof AnswerShapeError) return false;
  if (error instanceof ApiError) {
    if (error.status >= 400 && error.status <= 499) return false;
    if (error.code === NO_SERVICE_CODE || error.code === NOT_JSON_CODE) return false;
  }
  return true;
}

/**
 * A failure worth asking again is asked up to twice more, except one that
 * ran out of time: the page offers to try it again rather than keep the
 * cashier waiting the bound twice more.
 */
export function shouldRetry(failureCount: number, error: unknown): boolean {
  if (error instanceof ApiError && error.code === TIMEOUT_CODE) return false;
  return worthAskingAgain(error) && failureCount < 2;
}

export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: { retry: shouldRetry, refetchOnWindowFocus: false },
    },
  });
}
