import { beforeEach, describe, expect, it, vi } from 'vitest'
import { moveLegacyChat, moveLegacyDevices, moveLegacyFavorites, moveLegacyTransfers } from '../src/settings/legacyMoves.js'
import { recordingIpc } from './recording.js'

beforeEach(() => {
  localStorage.clear()
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

const moves = { chat: moveLegacyChat, transfers: moveLegacyTransfers, devices: moveLegacyDevices, favorites: moveLegacyFavorites }

// Each case: the old keys, what the database says, and the calls and keys left afterwards.
// Guards data that vanishes from page storage without reaching the database.
const cases = [
  {
    name: 'chat moves messages and the two counters',
    move: 'chat',
    stored: { 'chat-messages': '{"d1":[{"id":"m"}]}', 'chat-unread': '{"d1":2}', 'chat-pinned-devices': '["d1"]' },
    want: [
      ['db:kv:get', 'chat-migrated'],
      ['db:migrate:fromLocalStorage', { chatMessages: { d1: [{ id: 'm' }] }, kv: { 'chat-unread': '{"d1":2}', 'chat-pinned-devices': '["d1"]' } }],
      ['db:kv:set', 'chat-migrated', '1'],
    ],
    left: [],
  },
  {
    name: 'chat with nothing stored only marks the move done',
    move: 'chat',
    stored: {},
    want: [['db:kv:get', 'chat-migrated'], ['db:kv:set', 'chat-migrated', '1']],
    left: [],
  },
  {
    name: 'unreadable chat messages stop the move and stay',
    move: 'chat',
    stored: { 'chat-messages': '{oops', 'chat-unread': '{}' },
    want: [['db:kv:get', 'chat-migrated']],
    left: ['chat-messages', 'chat-unread'],
  },
  {
    name: 'a failed chat move keeps the keys for the next load',
    move: 'chat',
    stored: { 'chat-messages': '{}' },
    fail: ['db:migrate:fromLocalStorage'],
    want: [['db:kv:get', 'chat-migrated'], ['db:migrate:fromLocalStorage', { chatMessages: {} }]],
    left: ['chat-messages'],
  },
  {
    name: 'a move already done touches nothing',
    move: 'chat',
    kv: { 'chat-migrated': '1' },
    stored: { 'chat-messages': '{}' },
    want: [['db:kv:get', 'chat-migrated']],
    left: ['chat-messages'],
  },
  {
    name: 'transfers move a non-empty history',
    move: 'transfers',
    stored: { 'transfer-history': '[{"id":"t1"}]' },
    want: [
      ['db:kv:get', 'transfers-migrated'],
      ['db:migrate:fromLocalStorage', { transfers: [{ id: 't1' }] }],
      ['db:kv:set', 'transfers-migrated', '1'],
    ],
    left: [],
  },
  {
    name: 'an empty transfer history is only removed',
    move: 'transfers',
    stored: { 'transfer-history': '[]' },
    want: [['db:kv:get', 'transfers-migrated'], ['db:kv:set', 'transfers-migrated', '1']],
    left: [],
  },
  {
    name: 'a failed transfer move keeps the history',
    move: 'transfers',
    stored: { 'transfer-history': '[{"id":"t1"}]' },
    fail: ['db:migrate:fromLocalStorage'],
    want: [['db:kv:get', 'transfers-migrated'], ['db:migrate:fromLocalStorage', { transfers: [{ id: 't1' }] }]],
    left: ['transfer-history'],
  },
  {
    name: 'bound devices go in one batch',
    move: 'devices',
    stored: { 'bound-devices': '[{"id":"d1"},{"id":"d2"}]' },
    want: [
      ['db:kv:get', 'devices-migrated'],
      ['db:devices:upsertBatch', [{ id: 'd1' }, { id: 'd2' }]],
      ['db:kv:set', 'devices-migrated', '1'],
    ],
    left: [],
  },
  {
    name: 'a failed device batch keeps the devices',
    move: 'devices',
    stored: { 'bound-devices': '[{"id":"d1"}]' },
    fail: ['db:devices:upsertBatch'],
    want: [['db:kv:get', 'devices-migrated'], ['db:devices:upsertBatch', [{ id: 'd1' }]]],
    left: ['bound-devices'],
  },
  {
    name: 'favorites move items and groups together',
    move: 'favorites',
    stored: { 'favorites-items': '[{"id":"f"}]', 'favorites-groups': '[{"id":"g"}]' },
    want: [
      ['db:kv:get', 'favorites-migrated'],
      ['db:migrate:fromLocalStorage', { favorites: [{ id: 'f' }], groups: [{ id: 'g' }] }],
      ['db:kv:set', 'favorites-migrated', '1'],
    ],
    left: [],
  },
  {
    name: 'a failed favorites move keeps both keys',
    move: 'favorites',
    stored: { 'favorites-items': '[{"id":"f"}]', 'favorites-groups': '[]' },
    fail: ['db:migrate:fromLocalStorage'],
    want: [['db:kv:get', 'favorites-migrated'], ['db:migrate:fromLocalStorage', { favorites: [{ id: 'f' }], groups: [] }]],
    left: ['favorites-items', 'favorites-groups'],
  },
  {
    name: 'an unreadable done-flag leaves everything for the next load',
    move: 'favorites',
    stored: { 'favorites-items': '[]' },
    fail: ['db:kv:get'],
    want: [['db:kv:get', 'favorites-migrated']],
    left: ['favorites-items'],
  },
]

describe('legacy moves', () => {
  for (const c of cases) {
    it(c.name, async () => {
      for (const [k, v] of Object.entries(c.stored)) localStorage.setItem(k, v)
      const answers = {
        'db:kv:get': (key) => (c.kv && c.kv[key]) ?? null,
        ...Object.fromEntries((c.fail || []).map((ch) => [ch, new Error(`${ch} failed`)])),
      }
      const ipc = recordingIpc(answers)
      await moves[c.move](ipc)
      expect(ipc.calls.map((x) => [x.channel, ...x.args])).toEqual(c.want)
      const left = Object.keys(c.stored).filter((k) => localStorage.getItem(k) !== null)
      expect(left.sort()).toEqual([...c.left].sort())
    })
  }
})
