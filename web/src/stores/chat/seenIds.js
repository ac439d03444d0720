// The ids a page has already taken in, oldest first. Past its capacity the oldest half goes at
// once, so that a long session pays for the trimming rarely.
export const SEEN_CAPACITY = 2000
const DROP_COUNT = 1000

export function createSeenIds(capacity = SEEN_CAPACITY, dropCount = DROP_COUNT) {
  const ids = new Set()
  return {
    has: (id) => ids.has(id),
    add(id) {
      ids.add(id)
      if (ids.size <= capacity) return
      let dropped = 0
      for (const old of ids) {
        if (dropped++ >= dropCount) break
        ids.delete(old)
      }
    },
    get size() {
      return ids.size
    },
  }
}
