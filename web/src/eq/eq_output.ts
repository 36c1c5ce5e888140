// The equaliser's audio graph on the page: built once, when the equaliser is first needed, it
// routes both of the player's audio elements through the "sonvella-eq" worklet and an analyser,
// and keeps the worklet's chain in step with the store.
import workletUrl from "./eq-worklet.js?url";
import { biquadCoefficients, effectivePreamp, isIdentity } from "./eq";
import { eqStore, type EqStore } from "./eq_store";

/** The chain message for the store's state at a sample rate, and its identity text. */
export function chainMessage(store: EqStore, rate: number): { message: { type: "chain"; gain: number; coefs: number[]; limit: boolean }; text: string } {
  const state = store.get();
  const active = store.active();
  let gain = 1;
  const coefs: number[] = [];
  if (active) {
    const profile = store.profile();
    gain = 10 ** (effectivePreamp(profile.bands, state) / 20);
    if (!state.bypass) {
      for (const band of profile.bands) {
        const c = biquadCoefficients(band, rate);
        if (!isIdentity(c)) coefs.push(c.b0, c.b1, c.b2, c.a1, c.a2);
      }
    }
  }
  return {
    message: { type: "chain", gain, coefs, limit: active },
    text: `${gain}|${active}|${coefs.join(",")}`,
  };
}

export function createEqOutput(store: EqStore, url: string = workletUrl) {
  let attempt: Promise<void> | null = null;
  let context: AudioContext | null = null;
  let node: AudioWorkletNode | null = null;
  let analyserNode: AnalyserNode | null = null;
  let volume = 1;
  let lastSent = "";

  const push = () => {
    if (!node || !context) return;
    const { message, text } = chainMessage(store, context.sampleRate);
    if (text === lastSent) return;
    lastSent = text;
    node.port.postMessage(message);
  };

  async function build(elements: HTMLMediaElement[]) {
    if (typeof AudioWorkletNode === "undefined") {
      store.setUnavailable();
      throw new Error("No AudioWorklet");
    }
    const made = new AudioContext({ latencyHint: "playback" });
    context = made;
    try {
      await made.audioWorklet.addModule(url);
      const worklet = new AudioWorkletNode(made, "sonvella-eq", {
        numberOfInputs: 1,
        numberOfOutputs: 1,
        outputChannelCount: [2],
        channelCount: 2,
        channelCountMode: "explicit",
        channelInterpretation: "speakers",
      });
      worklet.port.onmessage = (event) => {
        if (event.data?.type === "clip") store.setClipped(true);
      };
      for (const element of elements) {
        element.crossOrigin = "anonymous";
        made.createMediaElementSource(element).connect(worklet);
      }
      const analyser = made.createAnalyser();
      analyser.fftSize = 8192;
      analyser.smoothingTimeConstant = 0.5;
      worklet.connect(analyser);
      analyser.connect(made.destination);
      node = worklet;
      analyserNode = analyser;
      store.setOutputRate(made.sampleRate);
      worklet.port.postMessage({ type: "volume", value: volume });
      push();
      if (made.state === "suspended") void made.resume();
    } catch (error) {
      store.setUnavailable();
      node = null;
      context = null;
      void made.close().catch(() => undefined);
      throw error;
    }
  }

  store.subscribe(push);

  return {
    route(elements: unknown[]): Promise<void> {
      attempt ??= build(elements as HTMLMediaElement[]);
      return attempt;
    },
    routed: () => node !== null,
    analyser: () => analyserNode ?? undefined,
    sampleRate: () => context?.sampleRate ?? null,
    active: () => store.active(),
    resume() {
      if (context?.state === "suspended") void context.resume().catch(() => undefined);
    },
    setVolume(value: number) {
      volume = value;
      node?.port.postMessage({ type: "volume", value });
    },
    resetClip: () => store.setClipped(false),
    push,
    subscribe: (listener: () => void) => store.subscribe(listener),
  };
}

export const eqOutput = createEqOutput(eqStore);
