// Builds the page into content-hashed files under assets/, ready to be packed into the program.
import react from "@vitejs/plugin-react";
import { defineConfig, type Plugin } from "vite";
import type { OutputBundle, OutputChunk } from "rollup";

/**
 * The entry module is kept small and loads the application with a dynamic import; this asks the
 * browser for the application's script and the chunks it imports from the entry page itself, so
 * they download while the entry module runs rather than after it.
 */
function preloadApplication(applicationModule: string): Plugin {
  return {
    name: "sonvella-preload-application",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(_html, context) {
        const bundle: OutputBundle | undefined = context.bundle;
        if (!bundle) return [];
        const chunks = Object.values(bundle).filter((item): item is OutputChunk => item.type === "chunk");
        const application = chunks.find((chunk) => chunk.isDynamicEntry && chunk.moduleIds.some((id) => id.endsWith(applicationModule)));
        if (!application) throw new Error(`the application module ${applicationModule} is not a chunk of its own`);
        const entry = context.chunk?.fileName;
        const files: string[] = [];
        const styles: string[] = [];
        const visit = (fileName: string) => {
          if (fileName === entry || files.includes(fileName)) return;
          files.push(fileName);
          const chunk = bundle[fileName];
          if (chunk?.type !== "chunk") return;
          chunk.viteMetadata?.importedCss.forEach((style) => styles.includes(style) || styles.push(style));
          chunk.imports.forEach(visit);
        };
        visit(application.fileName);
        // The application's own styles too: its import would otherwise wait for them, one after the other.
        return [
          ...styles.map((fileName) => ({ tag: "link", attrs: { rel: "stylesheet", crossorigin: true, href: `/${fileName}` }, injectTo: "head" as const })),
          ...files.map((fileName) => ({ tag: "link", attrs: { rel: "modulepreload", crossorigin: true, href: `/${fileName}` }, injectTo: "head" as const })),
        ];
      },
    },
  };
}

export default defineConfig({
  plugins: [react(), preloadApplication("/src/app/start.tsx")],
  // The converter's package starts its worker from its own module; pre-bundling would lose it.
  optimizeDeps: { exclude: ["@ffmpeg/ffmpeg"] },
  // The converter's worker imports its core as a module.
  worker: { format: "es" },
  base: "/",
  build: {
    target: "es2022",
    assetsDir: "assets",
    // Every file is packed into the program; inlining small assets as data: addresses gains nothing.
    assetsInlineLimit: 0,
    sourcemap: false,
    rollupOptions: {
      output: {
        entryFileNames: "assets/[name]-[hash:8].js",
        chunkFileNames: "assets/[name]-[hash:8].js",
        assetFileNames: "assets/[name]-[hash:8][extname]",
      },
    },
  },
});
