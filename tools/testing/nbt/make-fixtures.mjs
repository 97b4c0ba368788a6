// Writes servers.dat fixtures with an NBT writer that is not the updater's,
// into the folder given as the only argument. The committed fixtures were
// made with this script; run it again only to add cases.
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import nbt from 'prismarine-nbt';

const out = process.argv[2];
if (!out) throw new Error('usage: node make-fixtures.mjs FOLDER');
fs.mkdirSync(out, { recursive: true });

const str = (value) => ({ type: 'string', value });
const byte = (value) => ({ type: 'byte', value });
const server = (name, ip, extra = {}) => ({ name: str(name), ip: str(ip), ...extra });
const root = (tags) => ({ type: 'compound', name: '', value: tags });
const servers = (entries, elementType = 'compound') => ({ type: 'list', value: { type: elementType, value: entries } });
const write = (name, value, gzip = false) => {
  const bytes = nbt.writeUncompressed(value, 'big');
  fs.writeFileSync(path.join(out, name), gzip ? zlib.gzipSync(bytes) : bytes);
};

// Every tag type the game may leave beside the list, in the root and inside
// the entries, so that skipping them is tested against another writer.
const extras = {
  version: { type: 'int', value: 3 },
  bytes: { type: 'byteArray', value: [1, -2, 3] },
  ints: { type: 'intArray', value: [7, -70000, 2147483647] },
  longs: { type: 'longArray', value: [[0, 1], [-1, -1]] },
  nested: {
    type: 'compound',
    value: {
      when: { type: 'long', value: [12, 34] },
      ratio: { type: 'double', value: 0.25 },
      scale: { type: 'float', value: 1.5 },
      small: { type: 'short', value: -3 },
      grid: { type: 'list', value: { type: 'list', value: [{ type: 'int', value: [1, 2] }, { type: 'end', value: [] }] } },
    },
  },
};

write('vacia.dat', root({ servers: servers([], 'end') }));
write('dos-servidores.dat', root({
  ...extras,
  servers: servers([
    server('Aldea de Ñandú ⛏ 🎮', 'aldea.example:25570', { icon: str('iVBORw0KGgo='), acceptTextures: byte(1), hidden: byte(0) }),
    server('Minijuegos', 'mini.example', { preventsChatReports: byte(1) }),
  ]),
}));
write('con-nivra.dat', root({ servers: servers([server('Amigos', 'amigos.example'), server('NIVRA Minecraft', 'PLAY.nivra.example')]) }));
write('conflicto.dat', root({ servers: servers([server('NIVRA Minecraft', 'otro.example')]) }));
write('comprimida.dat', root({ servers: servers([server('Amigos', 'amigos.example')]) }), true);
write('sin-servidores.dat', root({ ...extras }));
