// Requests to the service: one at a time, each with a time limit, failures told in words.

const kAnswerLimitMs = 10000;

// The body of the service's answer to `path`. Throws an Error whose message says what went wrong.
export async function getText(path) {
  const answer = await getAnswer(path);
  if (!answer.ok) throw new Error(`the service answered ${path} with status ${answer.status}`);
  return answer.text;
}

// The service's answer to `path` whatever its status: {ok, status, text}. Throws an Error whose message says
// what went wrong when no answer came.
export async function getAnswer(path) {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), kAnswerLimitMs);
  try {
    const response = await fetch(path, { signal: abort.signal, cache: 'no-store' });
    return { ok: response.ok, status: response.status, text: await response.text() };
  } catch (error) {
    if (error.name === 'AbortError') throw new Error(`no answer to ${path} within ${kAnswerLimitMs / 1000} s`);
    if (error instanceof TypeError) throw new Error('the service does not answer');
    throw error;
  } finally {
    clearTimeout(timer);
  }
}

// Runs `step` (an async function) now and then about every `periodMs`. The next run starts only after
// the previous one ended, so a slow service never gets a pile of requests.
export function repeatEvery(periodMs, step) {
  const run = async () => {
    const begun = performance.now();
    try {
      await step();
    } finally {
      setTimeout(run, Math.max(0, periodMs - (performance.now() - begun)));
    }
  };
  run();
}
