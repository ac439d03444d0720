// Favorites and their groups, one store per page document, loaded from the database on first
// use. Public surface: useFavoriteStore() -> { favorites, groups, totalCount,
// ungroupedFavorites, groupFavoriteCounts, ready, addFavorite, updateFavorite, removeFavorite,
// isFavorited, getFavoriteByOriginal, addGroup, updateGroup, removeGroup, getGroupFavorites,
// searchFavorites }. Writes go to the database without waiting; their failures reach the console.
import { computed, ref } from 'vue'
import { makeId, nextGroupColor, searchFavoriteList } from './favorites/favoriteRules.js'
import { moveLegacyFavorites } from '../settings/legacyMoves.js'

export function createFavoriteStore({ ipc = window.electron.ipcRenderer, storage = window.localStorage, now = () => Date.now() } = {}) {
  const favorites = ref([])
  const groups = ref([])

  // Answers a promise that rejects when the write failed, for the callers that undo.
  function write(channel, ...args) {
    const written = Promise.resolve().then(() => ipc.invoke(channel, ...args))
    written.catch((error) => console.error(`[FavoriteStore] ${channel} failed:`, error))
    return written
  }

  async function load() {
    try {
      await moveLegacyFavorites(ipc, storage)
      const [items, groupList] = await Promise.all([ipc.invoke('db:favorites:getAll'), ipc.invoke('db:groups:getAll')])
      if (Array.isArray(items)) favorites.value = items.filter((f) => f && typeof f === 'object')
      if (Array.isArray(groupList)) groups.value = groupList.filter((g) => g && typeof g === 'object')
    } catch (error) {
      console.error('[FavoriteStore] Failed to load from database:', error)
    }
  }

  const ready = load()

  function replaceItem(id, change) {
    const i = favorites.value.findIndex((f) => f.id === id)
    if (i < 0) return null
    const next = { ...favorites.value[i], ...change }
    const list = favorites.value.slice()
    list[i] = next
    favorites.value = list
    return next
  }

  function addFavorite(fields) {
    const at = now()
    const item = { ...fields, id: makeId('fav-', at), createdAt: at, updatedAt: at }
    favorites.value = [item, ...favorites.value]
    write('db:favorites:add', item)
    return item
  }

  function updateFavorite(id, fields) {
    const updated = replaceItem(id, { ...fields, updatedAt: now() })
    write('db:favorites:update', id, fields)
    return updated
  }

  function removeFavorite(id) {
    favorites.value = favorites.value.filter((f) => f.id !== id)
    write('db:favorites:delete', id)
  }

  function getFavoriteByOriginal(messageId, transferId) {
    if (!messageId && !transferId) return undefined
    return favorites.value.find(
      (f) => (messageId && f.originalMessageId === messageId) || (transferId && f.originalTransferId === transferId),
    )
  }

  function isFavorited(messageId, transferId) {
    return !!getFavoriteByOriginal(messageId, transferId)
  }

  // A group's name is unique: a name another group holds is refused (null / false) and nothing
  // changes. The database refuses it too; the page then drops the group it showed.
  function groupNameTaken(name, exceptId) {
    return groups.value.some((g) => g.name === name && g.id !== exceptId)
  }

  function addGroup(name, color) {
    if (groupNameTaken(name)) return null
    const group = {
      id: makeId('grp-', now()),
      name,
      color: color || nextGroupColor(groups.value.map((g) => g.color)),
      createdAt: now(),
    }
    groups.value = [...groups.value, group]
    write('db:groups:add', group).catch(() => {
      groups.value = groups.value.filter((g) => g.id !== group.id)
    })
    return group
  }

  function updateGroup(id, fields) {
    if (typeof fields?.name === 'string' && groupNameTaken(fields.name, id)) return false
    groups.value = groups.value.map((g) => (g.id === id ? { ...g, ...fields } : g))
    write('db:groups:update', id, fields)
    return true
  }

  function removeGroup(id) {
    const at = now()
    favorites.value = favorites.value.map((f) => (f.groupId === id ? { ...f, groupId: '', updatedAt: at } : f))
    groups.value = groups.value.filter((g) => g.id !== id)
    write('db:groups:delete', id)
  }

  const totalCount = computed(() => favorites.value.length)
  const ungroupedFavorites = computed(() => favorites.value.filter((f) => !f.groupId))
  const groupFavoriteCounts = computed(() => {
    const counts = {}
    for (const f of favorites.value) {
      const key = f.groupId || ''
      counts[key] = (counts[key] || 0) + 1
    }
    return counts
  })

  return {
    favorites,
    groups,
    totalCount,
    ungroupedFavorites,
    groupFavoriteCounts,
    ready,
    addFavorite,
    updateFavorite,
    removeFavorite,
    isFavorited,
    getFavoriteByOriginal,
    addGroup,
    updateGroup,
    removeGroup,
    getGroupFavorites: (groupId) => computed(() => favorites.value.filter((f) => (f.groupId || '') === (groupId || ''))),
    searchFavorites: (text) => searchFavoriteList(favorites.value, text),
  }
}

let shared = null

export function useFavoriteStore() {
  if (!shared) shared = createFavoriteStore()
  return shared
}

export function resetFavoriteStoreForTests() {
  shared = null
}
