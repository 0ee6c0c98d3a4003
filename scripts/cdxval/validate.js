// Checks CycloneDX 1.5 JSON documents: UTF-8, JSON without repeated keys,
// bomFormat and specVersion, the official 1.5 schema (with its SPDX and JSF
// schemas) with every "format" enforced, unique bom-refs, and dependency
// references that name a bom-ref. Several files are checked with the schema
// compiled once. Exit 0 all valid, 1 one invalid (reasons on stderr, each
// after the file's name when there are several), 2 usage or set-up fault.
'use strict';
const fs = require('fs');
const path = require('path');

function fail(code, lines) {
  for (const l of [].concat(lines)) process.stderr.write(`cyclonedx-validate: ${l}\n`);
  process.exit(code);
}

if (process.argv.length < 3) fail(2, 'usage: cyclonedx-validate FILE.json...');
const files = process.argv.slice(2);

let Ajv, addFormats, addFormats2019, schemaDir;
try {
  Ajv = require('ajv').default;
  addFormats = require('ajv-formats').default;
  addFormats2019 = require('ajv-formats-draft2019');
  schemaDir = path.join(path.dirname(require.resolve('@cyclonedx/cyclonedx-library/package.json')), 'res', 'schema');
} catch (e) {
  fail(2, [`the validator's packages are missing (${e.message.split('\n')[0]})`, 'run: bash scripts/install-deps.sh']);
}

const load = (name) => JSON.parse(fs.readFileSync(path.join(schemaDir, name), 'utf8'));
const ajv = new Ajv({ strict: false, allErrors: true, validateFormats: true });
addFormats(ajv);
addFormats2019(ajv);
// The main schema names the others by their file names.
const base = 'http://cyclonedx.org/schema/';
for (const name of ['spdx.SNAPSHOT.schema.json', 'jsf-0.82.SNAPSHOT.schema.json']) {
  const s = load(name);
  s.$id = base + name;
  ajv.addSchema(s);
}
const validate = ajv.compile(load('bom-1.5.SNAPSHOT.schema.json'));

// JSON.parse keeps the last of repeated keys without a word; look for them first.
function repeatedKeys(src) {
  const found = [];
  let i = 0;
  const stack = []; // per open container: a Set of keys for objects, null for arrays
  const ws = () => { while (i < src.length && ' \t\n\r'.includes(src[i])) i++; };
  const str = () => {
    const start = ++i;
    while (i < src.length && src[i] !== '"') i += src[i] === '\\' ? 2 : 1;
    return JSON.parse('"' + src.slice(start, i++) + '"');
  };
  const where = [];
  while (i < src.length) {
    ws();
    const c = src[i];
    if (c === undefined) break;
    if (c === '{') { stack.push(new Set()); i++; where.push(null); continue; }
    if (c === '[') { stack.push(null); i++; where.push(null); continue; }
    if (c === '}' || c === ']') { stack.pop(); where.pop(); i++; continue; }
    if (c === ',') { i++; continue; }
    if (c === '"') {
      const s = str();
      ws();
      const top = stack[stack.length - 1];
      if (src[i] === ':' && top instanceof Set) {
        i++;
        if (top.has(s)) found.push(s);
        top.add(s);
      }
      continue;
    }
    i++; // numbers, literals
  }
  return found;
}

// The problems of one document; a file that cannot be read ends the check.
function check(file) {
  let raw;
  try {
    raw = fs.readFileSync(file);
  } catch (e) {
    fail(2, `cannot read ${file}: ${e.message}`);
  }

  let text;
  try {
    text = new TextDecoder('utf-8', { fatal: true }).decode(raw);
  } catch (e) {
    return ['not valid UTF-8'];
  }
  if (text.charCodeAt(0) === 0xfeff) return ['starts with a byte order mark'];

  let doc;
  try {
    doc = JSON.parse(text);
  } catch (e) {
    return [`not JSON: ${e.message}`];
  }
  const problems = [];
  for (const k of repeatedKeys(text)) problems.push(`repeated key ${JSON.stringify(k)}`);

  if (doc === null || typeof doc !== 'object' || Array.isArray(doc)) return ['the document is not a JSON object'];
  if (doc.bomFormat !== 'CycloneDX') problems.push(`bomFormat is ${JSON.stringify(doc.bomFormat)}, not "CycloneDX"`);
  if (doc.specVersion !== '1.5') problems.push(`specVersion is ${JSON.stringify(doc.specVersion)}, not "1.5"`);


  if (!validate(doc)) {
    for (const e of validate.errors) problems.push(`schema: ${e.instancePath || '/'} ${e.message}${e.params ? ' ' + JSON.stringify(e.params) : ''}`);
  }

  // Every bom-ref once; every dependency reference resolves.
  const refs = new Map();
  function collect(node, at) {
    if (Array.isArray(node)) { node.forEach((n, k) => collect(n, `${at}/${k}`)); return; }
    if (node === null || typeof node !== 'object') return;
    if (typeof node['bom-ref'] === 'string') {
      const r = node['bom-ref'];
      if (refs.has(r)) problems.push(`bom-ref ${JSON.stringify(r)} at ${at} repeats the one at ${refs.get(r)}`);
      else refs.set(r, at);
    }
    for (const [k, v] of Object.entries(node)) if (k !== 'dependencies') collect(v, `${at}/${k}`);
  }
  collect(doc, '');
  (doc.dependencies || []).forEach((d, k) => {
    if (!d || typeof d !== 'object') return;
    if (!refs.has(d.ref)) problems.push(`dependencies/${k}: ref ${JSON.stringify(d.ref)} names no bom-ref`);
    for (const on of d.dependsOn || []) {
      if (!refs.has(on)) problems.push(`dependencies/${k}: dependsOn ${JSON.stringify(on)} names no bom-ref`);
    }
  });

  return problems;
}

let invalid = false;
for (const file of files) {
  const problems = check(file);
  if (!problems.length) continue;
  invalid = true;
  for (const p of problems) process.stderr.write(`cyclonedx-validate: ${files.length > 1 ? file + ': ' : ''}${p}\n`);
}
process.exit(invalid ? 1 : 0);
