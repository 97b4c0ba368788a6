// Prints, as one JSON line, how an NBT reader that is not the updater's sees
// a servers.dat: {"servers": [the entries' string tags], "others": the full
// typed tree of everything else}. Fails on anything that is not plain NBT.
import fs from 'node:fs';
import nbt from 'prismarine-nbt';

const bytes = fs.readFileSync(process.argv[2]);
const { parsed, type, metadata } = await nbt.parse(bytes, 'big');
if (type !== 'big' || metadata.size !== bytes.length) throw new Error('not one uncompressed big-endian NBT document');
const { servers, ...others } = parsed.value;
const entries = (servers?.value?.value ?? []).map((entry) =>
  Object.fromEntries(Object.entries(entry).map(([key, tag]) => [key, tag.type === 'string' ? tag.value : tag])));
process.stdout.write(JSON.stringify({ servers: entries, others }) + '\n');
