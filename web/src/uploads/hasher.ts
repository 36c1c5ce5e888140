// Hashes files one at a time in a module worker. A worker that breaks is replaced, and the file it
// was hashing is answered with `WorkerBroke` so that the list can upload it unchecked.
export class WorkerBroke extends Error {}

export function workerHasher(): (file: Blob) => Promise<string> {
  let worker: Worker | null = null;
  let next = 0;
  return (file) =>
    new Promise((resolve, reject) => {
      worker ??= new Worker(new URL("./hash_worker.ts", import.meta.url), { type: "module" });
      const current = worker;
      const id = String(next++);
      const started = performance.now();
      const done = () => {
        current.onmessage = null;
        current.onerror = null;
      };
      current.onmessage = (event: MessageEvent<{ id: string; sha256?: string; error?: string }>) => {
        if (event.data.id !== id) return;
        done();
        // Read back by the upload benchmark, which prints where an upload's time goes.
        performance.measure("upload hash", { start: started, detail: file.size });
        if (event.data.sha256) resolve(event.data.sha256);
        else reject(new Error(event.data.error || "Could not read file"));
      };
      current.onerror = () => {
        done();
        current.terminate();
        if (worker === current) worker = null;
        reject(new WorkerBroke());
      };
      current.postMessage({ id, file });
    });
}
