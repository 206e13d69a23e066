import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import pkg from './package.json';

// The build output becomes the program's compiled-in asset store, so it must
// hold no inline script: the content security policy admits only same-origin
// scripts and the hashes the asset packer computes.
export default defineConfig({
  plugins: [react()],
  define: { __APP_VERSION__: JSON.stringify(pkg.version) },
  base: '/',
  build: {
    target: 'es2022',
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
  },
  server: { host: '127.0.0.1', port: 1421, strictPort: true },
  test: { environment: 'node' },
});
