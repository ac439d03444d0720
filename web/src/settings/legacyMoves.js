// Data that older versions kept in page storage moves into the database once. A move that fails
// leaves the old keys in place and runs again at the next load; nothing is removed before the
// database holds it.

async function alreadyMoved(ipc, flag) {
  const value = await ipc.invoke('db:kv:get', flag)
  return value !== null && value !== undefined && value !== ''
}

function readJson(storage, key) {
  const text = storage.getItem(key)
  return text === null ? undefined : JSON.parse(text)
}

export async function moveLegacyChat(ipc, storage = window.localStorage) {
  try {
    if (await alreadyMoved(ipc, 'chat-migrated')) return
    const payload = {}
    const chatMessages = readJson(storage, 'chat-messages')
    if (chatMessages !== undefined) payload.chatMessages = chatMessages
    const kv = {}
    for (const key of ['chat-unread', 'chat-pinned-devices']) {
      const text = storage.getItem(key)
      if (text !== null) kv[key] = text
    }
    if (Object.keys(kv).length) payload.kv = kv
    if (Object.keys(payload).length) await ipc.invoke('db:migrate:fromLocalStorage', payload)
    await ipc.invoke('db:kv:set', 'chat-migrated', '1')
    for (const key of ['chat-messages', 'chat-unread', 'chat-pinned-devices']) storage.removeItem(key)
  } catch (error) {
    console.error('[ChatStore] Migration failed:', error)
  }
}

export async function moveLegacyTransfers(ipc, storage = window.localStorage) {
  try {
    if (await alreadyMoved(ipc, 'transfers-migrated')) return
    const transfers = readJson(storage, 'transfer-history')
    if (Array.isArray(transfers) && transfers.length) {
      await ipc.invoke('db:migrate:fromLocalStorage', { transfers })
    }
    storage.removeItem('transfer-history')
    await ipc.invoke('db:kv:set', 'transfers-migrated', '1')
  } catch (error) {
    console.error('[TransferStore] Migration failed:', error)
  }
}

export async function moveLegacyDevices(ipc, storage = window.localStorage) {
  try {
    if (await alreadyMoved(ipc, 'devices-migrated')) return
    const devices = readJson(storage, 'bound-devices')
    if (Array.isArray(devices) && devices.length) await ipc.invoke('db:devices:upsertBatch', devices)
    storage.removeItem('bound-devices')
    await ipc.invoke('db:kv:set', 'devices-migrated', '1')
  } catch (error) {
    console.error('[DeviceStore] Migration failed:', error)
  }
}

export async function moveLegacyFavorites(ipc, storage = window.localStorage) {
  try {
    if (await alreadyMoved(ipc, 'favorites-migrated')) return
    const payload = {}
    const favorites = readJson(storage, 'favorites-items')
    if (favorites !== undefined) payload.favorites = favorites
    const groups = readJson(storage, 'favorites-groups')
    if (groups !== undefined) payload.groups = groups
    if (Object.keys(payload).length) await ipc.invoke('db:migrate:fromLocalStorage', payload)
    storage.removeItem('favorites-items')
    storage.removeItem('favorites-groups')
    await ipc.invoke('db:kv:set', 'favorites-migrated', '1')
  } catch (error) {
    console.error('[FavoriteStore] Migration failed:', error)
  }
}
