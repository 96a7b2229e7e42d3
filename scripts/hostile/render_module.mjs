// Renders page 1 of a file with the engine module in Node and prints how it
// ended (ok, refused or trap) and the seconds the render took, without
// Node's start-up and the module's compilation.
//   node render_module.mjs ZOROR_WASM FILE SCALE
import { readFileSync } from 'node:fs';
import { loadEngine } from '../../engine-abi/tests/engine.mjs';

const [, , wasm, file, scale] = process.argv;
const engine = await loadEngine(wasm);
const bytes = new Uint8Array(readFileSync(file));
const start = performance.now();
let outcome = 'ok';
try {
  engine.render(bytes, 0, Number(scale));
} catch (e) {
  outcome = e instanceof WebAssembly.RuntimeError ? 'trap' : 'refused';
}
console.log(`${outcome} ${((performance.now() - start) / 1000).toFixed(2)}`);
