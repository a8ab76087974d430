// Fetching for the reader and the library: JSON, a search that waits while
// the server is busy (503), and streamed lines of JSON.

export async function fetchJson(url, options) {
  const response = await fetch(url, options);
  if (!response.ok) throw new Error(String(response.status));
  return response.json();
}

// The answer to `url`, asked again a while when the server says it is busy;
// null when `signal` aborted it (a newer search took over).
async function fetchPatiently(url, signal) {
  for (let attempt = 0; ; ++attempt) {
    let response;
    try {
      response = await fetch(url, {signal});
    } catch (e) {
      if (signal.aborted) return null;
      throw e;
    }
    if (response.status !== 503 || attempt >= 20) return response;
    await new Promise((r) => setTimeout(r, 250));
    if (signal.aborted) return null;
  }
}

// A search's answer: the response, or null when a newer search took over or
// it failed, which `failed(why)` is told (an HTTP status or an error's message).
export async function searchAnswer(url, signal, failed) {
  let response;
  try {
    response = await fetchPatiently(url, signal);
  } catch (e) {
    failed(e.message);
    return null;
  }
  if (response && !response.ok) {
    failed(response.status);
    return null;
  }
  return response;
}

// Calls take(object) for each line of the body as it comes.
export async function readLines(response, signal, take) {
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let buffered = '';
  for (;;) {
    let chunk;
    try { chunk = await reader.read(); } catch (e) { return; }
    if (chunk.done || signal.aborted) break;
    buffered += decoder.decode(chunk.value, {stream: true});
    const lines = buffered.split('\n');
    buffered = lines.pop();
    for (const line of lines) if (line) take(JSON.parse(line));
  }
  if (buffered.trim() && !signal.aborted) take(JSON.parse(buffered));
}
