// A route query that differs on every call, so that a kept-alive page sees the same action
// asked again.
export function withStamp(query = {}) {
  return { ...query, t: String(Date.now()) }
}
