// The badge count goes to the native side at once while it changes now and then; a count that
// moves with every file of a long list is pushed at most `perSecond` times a second after a
// first burst, its latest value last. Each push is a page call and a launcher and tray update.
export function createBadgePush(push, { burst = 4, perSecond = 4, now = () => Date.now() } = {}) {
  let tokens = burst
  let filledAt = now()
  let timer = null
  let latest
  let pushed
  function refill() {
    const t = now()
    tokens = Math.min(burst, tokens + ((t - filledAt) * perSecond) / 1000)
    filledAt = t
  }
  function flush() {
    timer = null
    refill()
    if (latest === pushed) return
    tokens -= 1
    pushed = latest
    push(latest)
  }
  return (count) => {
    latest = count
    if (timer) return
    refill()
    if (tokens >= 1) return flush()
    timer = setTimeout(flush, Math.ceil(((1 - tokens) * 1000) / perSecond))
  }
}
