import { QueryClient } from '@tanstack/react-query';
import { ApiError, NOT_JSON_CODE, NO_SERVICE_CODE } from './api';
import { AnswerShapeError } from './answer-shape';

/**
 * A refused request (4xx) is not asked again, nor one that asking again cannot
 * mend: no service address, an answer that is not JSON, an answer of the wrong
 * shape. Anything else up to twice more.
 */
export function shouldRetry(failureCount: number, error: unknown): boolean {
  if (error instanceof AnswerShapeError) return false;
  if (error instanceof ApiError) {
    if (error.status >= 400 && error.status <= 499) return false;
    if (error.code === NO_SERVICE_CODE || error.code === NOT_JSON_CODE) return false;
  }
  return failureCount < 2;
}

export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: { retry: shouldRetry, refetchOnWindowFocus: false },
    },
  });
}
