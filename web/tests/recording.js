// A stand-in for window.electron.ipcRenderer that records every call in order and answers
// from a table: a function of (channel, args), a value, or an Error to reject with.
export function recordingIpc(answers = {}) {
  const calls = []
  async function answer(channel, args) {
    const a = answers[channel]
    const value = typeof a === 'function' ? await a(...args) : a
    if (value instanceof Error) throw value.message
    return value === undefined ? { success: true } : value
  }
  return {
    calls,
    channels: () => calls.map((c) => c.channel),
    invoke(channel, ...args) {
      calls.push({ kind: 'invoke', channel, args })
      return answer(channel, args)
    },
    send(channel, ...args) {
      calls.push({ kind: 'send', channel, args })
    },
    // Events, as the bridge's on/removeListener/removeAllListeners; emit plays the native side.
    listeners: new Map(),
    on(event, listener) {
      if (!this.listeners.has(event)) this.listeners.set(event, [])
      this.listeners.get(event).push(listener)
    },
    removeListener(event, listener) {
      this.listeners.set(event, (this.listeners.get(event) || []).filter((l) => l !== listener))
    },
    removeAllListeners(event) {
      this.listeners.delete(event)
    },
    emit(event, payload) {
      for (const l of [...(this.listeners.get(event) || [])]) l({ sender: 'test' }, payload)
    },
  }
}

// The shell's side of the page bridge, recording what reaches it.
export function recordingShell({ deferListen = false } = {}) {
  const shell = {
    label: 'main',
    invokes: [],
    sends: [],
    listeners: new Map(),
    unlistened: [],
    pendingListens: [],
    answers: {},
    invoke(channel, args) {
      shell.invokes.push({ channel, args })
      const a = shell.answers[channel]
      if (a instanceof Error) return Promise.reject(a.message)
      return Promise.resolve(a === undefined ? { success: true } : a)
    },
    send(channel, args) {
      shell.sends.push({ channel, args })
      return Promise.resolve(null)
    },
    listen(event, handler) {
      if (!shell.listeners.has(event)) shell.listeners.set(event, [])
      shell.listeners.get(event).push(handler)
      const unlisten = () => {
        shell.unlistened.push(event)
        const list = shell.listeners.get(event) || []
        const i = list.indexOf(handler)
        if (i >= 0) list.splice(i, 1)
      }
      if (!deferListen) return unlisten
      return new Promise((resolve) => shell.pendingListens.push(() => resolve(unlisten)))
    },
    emitNative(event, payload) {
      for (const h of [...(shell.listeners.get(event) || [])]) h(payload)
    },
    releaseListens() {
      for (const r of shell.pendingListens.splice(0)) r()
    },
    dialogAnswer: null,
    facilities: [],
    call(facility, args) {
      shell.facilities.push({ facility, args })
      if (facility === 'dialog:open') return Promise.resolve(shell.dialogAnswer)
      return Promise.resolve(null)
    },
  }
  return shell
}

export const flush = () => new Promise((resolve) => setTimeout(resolve, 0))

// The calls of one channel as the native side applies them: the operations of a
// "db:transfers:writeBatch" count as calls of their own channels, in their order.
export function callsOf(ipc, channel) {
  const out = []
  for (const c of ipc.calls) {
    if (c.channel === 'db:transfers:writeBatch') {
      for (const [name, ...args] of c.args[0] || []) if (name === channel) out.push(args)
    } else if (c.channel === channel) {
      out.push(c.args)
    }
  }
  return out
}

// The transfer records the database holds after the recorded writes (id -> record).
export function storedTransfers(ipc, loaded = []) {
  const rows = new Map(loaded.map((r) => [r.id, { ...r }]))
  const apply = (name, args) => {
    if (name === 'db:transfers:add') rows.set(args[0].id, JSON.parse(JSON.stringify(args[0])))
    else if (name === 'db:transfers:update' && rows.has(args[0])) Object.assign(rows.get(args[0]), JSON.parse(JSON.stringify(args[1])))
    else if (name === 'db:transfers:delete') rows.delete(args[0])
    else if (name === 'db:transfers:clearAll') rows.clear()
  }
  for (const c of ipc.calls) {
    if (c.channel === 'db:transfers:writeBatch') for (const [name, ...args] of c.args[0] || []) apply(name, args)
    else apply(c.channel, c.args)
  }
  return rows
}
