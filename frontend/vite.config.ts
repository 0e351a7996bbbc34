/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';

// The app is embedded in the program and served from the root of the loopback server.
// During `vite dev`, /api goes to a running `nimbramail serve` (NIMBRA_API, e.g.
// http://127.0.0.1:8787) when given; otherwise the small mock in dev/mock-api.ts answers.
const api = process.env.NIMBRA_API;

export default defineConfig(async () => ({
  plugins: [svelte(), ...(api || process.env.VITEST ? [] : [(await import('./dev/mock-api.ts')).mockApi()])],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: ['es2022', 'safari16'],
    assetsInlineLimit: 0,
    reportCompressedSize: false,
    // The build runs inside `make`; a timing report there is noise.
    rolldownOptions: { checks: { pluginTimings: false } },
  },
  server: {
    host: '127.0.0.1',
    proxy: api ? { '/api': { target: api, changeOrigin: false } } : undefined,
  },
  // Component tests mount Svelte's browser build.
  resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined,
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.ts'],
  },
}));
