// The equaliser on the audio thread: preamp and biquad bands in double precision (Direct Form I),
// then the volume, then a look-ahead limiter; a new chain fades in over 512 samples so changes
// never click. Plain script, loaded by URL and never bundled; `Limiter` is exported on its own so
// it can be exercised outside an audio thread.

const CHANNELS = 2;
const FADE = 512;
const TINY = 1e-30;

export class Limiter {
  constructor(rate, channels = 2, threshold = 0.966) {
    this.channels = channels;
    this.threshold = threshold;
    this.lookahead = Math.max(2, Math.round(0.0015 * rate));
    this.enabled = false;
    const delay = this.lookahead - 1;
    this.delay = Array.from({ length: channels }, () => new Float64Array(Math.max(1, delay)));
    this.delayLength = delay;
    this.delayAt = 0;
    // Monotonic queue of (needed gain, sample number) for the minimum over the last L samples.
    this.capacity = this.lookahead + 1;
    this.queueGain = new Float64Array(this.capacity);
    this.queueAt = new Float64Array(this.capacity);
    this.head = 0;
    this.size = 0;
    this.sample = 0;
    this.held = 1;
    this.release = 1 - Math.exp(-1 / (0.1 * rate));
    this.box = new Float64Array(this.lookahead).fill(1);
    this.boxAt = 0;
    this.sum = this.lookahead;
    this.below = 0;
  }

  /** Limits one frame (one sample per channel) in place; answers the gain applied. */
  process(frame) {
    let peak = 0;
    for (let c = 0; c < this.channels; c++) {
      const a = Math.abs(frame[c]);
      if (a > peak) peak = a;
    }
    const needed = this.enabled && peak > this.threshold ? this.threshold / peak : 1;
    const L = this.lookahead;
    const n = this.sample++;
    // Drop tail entries not smaller than the new one, then append.
    while (this.size > 0) {
      const tail = (this.head + this.size - 1) % this.capacity;
      if (this.queueGain[tail] >= needed) this.size--;
      else break;
    }
    const at = (this.head + this.size) % this.capacity;
    this.queueGain[at] = needed;
    this.queueAt[at] = n;
    this.size++;
    while (this.size > 0 && this.queueAt[this.head] <= n - L) {
      this.head = (this.head + 1) % this.capacity;
      this.size--;
    }
    const minimum = this.queueGain[this.head];

    let held = this.held + (1 - this.held) * this.release;
    if (held > 1 - 1e-5) held = 1;
    if (minimum < held) held = minimum;
    this.held = held;

    const old = this.box[this.boxAt];
    if (old < 1) this.below--;
    if (held < 1) this.below++;
    this.sum += held - old;
    this.box[this.boxAt] = held;
    this.boxAt = (this.boxAt + 1) % L;
    let gain;
    if (this.below === 0) {
      this.sum = L;
      gain = 1;
    } else gain = this.sum / L;

    for (let c = 0; c < this.channels; c++) {
      let out = frame[c];
      if (this.delayLength > 0) {
        const line = this.delay[c];
        out = line[this.delayAt];
        line[this.delayAt] = frame[c];
      }
      frame[c] = gain === 1 ? out : out * gain;
    }
    if (this.delayLength > 0) this.delayAt = (this.delayAt + 1) % this.delayLength;
    return gain;
  }
}

export function makeChain(gain, coefs) {
  const n = Math.floor(coefs.length / 5);
  return { gain, coefs: Float64Array.from(coefs), n, state: new Float64Array(CHANNELS * n * 4) };
}

/**
 * A block of channel c through a chain, from `input` into `output` (may be the same array). Band
 * by band over the whole block, so each band's coefficients and state stay in locals; the result
 * is the same as running the samples one by one. A band whose state turns non-finite starts again
 * from silence and leaves silence for this block, rather than poison every block after it.
 */
export function runBlock(chain, c, input, output, frames) {
  const gain = chain.gain;
  for (let i = 0; i < frames; i++) output[i] = input[i] * gain;
  const coefs = chain.coefs;
  const state = chain.state;
  const n = chain.n;
  for (let b = 0; b < n; b++) {
    const k = b * 5;
    const s = (c * n + b) * 4;
    const b0 = coefs[k], b1 = coefs[k + 1], b2 = coefs[k + 2], a1 = coefs[k + 3], a2 = coefs[k + 4];
    let x1 = state[s], x2 = state[s + 1], y1 = state[s + 2], y2 = state[s + 3];
    for (let i = 0; i < frames; i++) {
      const v = output[i];
      const y = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
      x2 = x1;
      x1 = v;
      y2 = y1;
      y1 = y;
      output[i] = y;
    }
    if (y1 - y1 !== 0 || y2 - y2 !== 0 || x1 - x1 !== 0 || x2 - x2 !== 0) {
      x1 = x2 = y1 = y2 = 0;
      for (let i = 0; i < frames; i++) output[i] = 0;
    }
    // The silent tail after a song decays toward denormal numbers, which are slow: the feedback
    // is flushed to zero once per block, long before it could get there (well under 1e-30).
    if (y1 > -TINY && y1 < TINY) y1 = 0;
    if (y2 > -TINY && y2 < TINY) y2 = 0;
    state[s] = x1;
    state[s + 1] = x2;
    state[s + 2] = y1;
    state[s + 3] = y2;
  }
}

function finiteChain(message) {
  if (typeof message.gain !== "number" || !Number.isFinite(message.gain)) return false;
  const coefs = message.coefs;
  if (!coefs || typeof coefs.length !== "number" || coefs.length % 5 !== 0) return false;
  for (let i = 0; i < coefs.length; i++) if (!Number.isFinite(coefs[i])) return false;
  return true;
}

const Base = typeof AudioWorkletProcessor === "function" ? AudioWorkletProcessor : class {};

export class SonvellaEq extends Base {
  constructor(options, rateForTests) {
    super(options);
    const rate = typeof sampleRate === "number" ? sampleRate : rateForTests ?? 48000;
    this.rate = rate;
    this.cur = makeChain(1, []);
    this.next = null;
    this.fade = 0;
    this.volume = 1;
    this.targetVolume = 1;
    this.glide = 1 - Math.exp(-1 / (0.005 * rate));
    this.clipEvery = Math.round(0.1 * rate);
    this.clipWait = 0;
    this.limiter = new Limiter(rate);
    this.frame = new Float64Array(2);
    if (this.port) this.port.onmessage = (event) => this.receive(event.data);
  }

  receive(message) {
    if (!message || typeof message !== "object") return;
    if (message.type === "volume") {
      if (typeof message.value === "number" && Number.isFinite(message.value))
        this.targetVolume = Math.min(1, Math.max(0, message.value));
      return;
    }
    if (message.type !== "chain" || !finiteChain(message)) return;
    const chain = makeChain(message.gain, message.coefs);
    const warm = this.next ?? this.cur;
    if (warm.n === chain.n) chain.state.set(warm.state);
    this.limiter.enabled = !!message.limit;
    if (this.next) this.next = chain;
    else {
      this.next = chain;
      this.fade = 0;
    }
  }

  process(inputs, outputs) {
    const input = inputs[0];
    const output = outputs[0];
    if (!output) return true;
    if (!input || input.length === 0) {
      for (const channel of output) channel.fill(0);
      return true;
    }
    const frames = output[0] ? output[0].length : input[0].length;
    if (!this.scratch || this.scratch[0].length < frames) {
      this.scratch = [0, 1, 2, 3].map(() => new Float64Array(frames));
    }
    const [cur0, cur1, next0, next1] = this.scratch;
    const current = [cur0, cur1];
    const fading = [next0, next1];
    // The bands run block-wise per channel; fade, volume and the limiter then go frame by frame.
    const startFade = this.fade;
    for (let c = 0; c < CHANNELS; c++) {
      const source = input[c] ?? input[0];
      runBlock(this.cur, c, source, current[c], frames);
      if (this.next) runBlock(this.next, c, source, fading[c], frames);
    }
    const frame = this.frame;
    const limiter = this.limiter;
    const target = this.targetVolume;
    const glide = this.glide;
    const channels = Math.min(output.length, CHANNELS);
    let volume = this.volume;
    let over = false;
    let fade = startFade;
    for (let i = 0; i < frames; i++) {
      volume += (target - volume) * glide;
      if (this.next) {
        const t = fade / FADE;
        frame[0] = (cur0[i] * (1 - t) + next0[i] * t) * volume;
        frame[1] = (cur1[i] * (1 - t) + next1[i] * t) * volume;
      } else {
        frame[0] = cur0[i] * volume;
        frame[1] = cur1[i] * volume;
      }
      limiter.process(frame);
      for (let c = 0; c < channels; c++) {
        const sample = frame[c];
        output[c][i] = sample;
        if (sample > 1 || sample < -1) over = true;
      }
      if (this.next && ++fade >= FADE) {
        // The rest of this block was already run through the chain that now plays alone.
        for (let j = i + 1; j < frames; j++) {
          cur0[j] = next0[j];
          cur1[j] = next1[j];
        }
        this.cur = this.next;
        this.next = null;
        fade = 0;
      }
    }
    this.fade = fade;
    this.volume = volume;
    this.clipWait = Math.max(0, this.clipWait - frames);
    if (over && this.clipWait === 0) {
      this.port?.postMessage({ type: "clip" });
      this.clipWait = this.clipEvery;
    }
    return true;
  }
}

if (typeof registerProcessor === "function") registerProcessor("sonvella-eq", SonvellaEq);
