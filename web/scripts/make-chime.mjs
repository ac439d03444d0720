// Writes the notification chime, src/assets/sounds/chime.wav: PCM, 16-bit, mono, 44,100 Hz,
// 0.5 s (44,144 bytes). Deterministic: the same bytes on every run. A developer's tool; the
// output is committed.
import { writeFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

export const SAMPLE_RATE = 44_100
export const SECONDS = 0.5

export function chimeSamples() {
  const count = Math.round(SAMPLE_RATE * SECONDS)
  const samples = new Int16Array(count)
  // Two soft bell partials a fifth apart; the second enters after 60 ms.
  const notes = [
    { hz: 880, start: 0, gain: 0.38 },
    { hz: 1318.5, start: 0.06, gain: 0.3 },
  ]
  for (let i = 0; i < count; i++) {
    const time = i / SAMPLE_RATE
    let value = 0
    for (const n of notes) {
      const local = time - n.start
      if (local < 0) continue
      const attack = Math.min(1, local / 0.004)
      const decay = Math.exp(-local * 7)
      value += n.gain * attack * decay * (Math.sin(2 * Math.PI * n.hz * local) + 0.18 * Math.sin(4 * Math.PI * n.hz * local))
    }
    // Fade the last 20 ms to silence so the end never clicks.
    const tail = Math.min(1, (SECONDS - time) / 0.02)
    samples[i] = Math.max(-32767, Math.min(32767, Math.round(value * tail * 32767)))
  }
  return samples
}

export function wavFile(samples, rate = SAMPLE_RATE) {
  const data = samples.length * 2
  const out = Buffer.alloc(44 + data)
  out.write('RIFF', 0, 'ascii')
  out.writeUInt32LE(36 + data, 4)
  out.write('WAVE', 8, 'ascii')
  out.write('fmt ', 12, 'ascii')
  out.writeUInt32LE(16, 16) // fmt chunk size
  out.writeUInt16LE(1, 20) // PCM
  out.writeUInt16LE(1, 22) // mono
  out.writeUInt32LE(rate, 24)
  out.writeUInt32LE(rate * 2, 28) // byte rate
  out.writeUInt16LE(2, 32) // block align
  out.writeUInt16LE(16, 34) // bits per sample
  out.write('data', 36, 'ascii')
  out.writeUInt32LE(data, 40)
  for (let i = 0; i < samples.length; i++) out.writeInt16LE(samples[i], 44 + i * 2)
  return out
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const file = join(dirname(fileURLToPath(import.meta.url)), '..', 'src', 'assets', 'sounds', 'chime.wav')
  const bytes = wavFile(chimeSamples())
  writeFileSync(file, bytes)
  console.log(`${file}: ${bytes.length} bytes`)
}
