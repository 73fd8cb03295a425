// The websocket peer of the stream benchmark: the npm package ws (the copy pinned for
// the interoperability tests), as server or as clients, driven by lines on stdin.
//   server <sink|source|echo>  prints "port N", then "open" per connection
//   client <url> <conns> <sink|source|ping>  prints "open" once every connection is open
// Commands: "expect TOTAL" (sink: prints "ready", then "done" after TOTAL messages),
// "push SIZE COUNT" (source: every connection sends COUNT messages of SIZE bytes),
// "ping SIZE ROUNDS" (ping: round trips on the first connection, prints
// "rtt P50 P99" in microseconds), "quit".
const path = require('path');
const readline = require('readline');
const WebSocket = require(path.join(__dirname, '..', 'tests', 'fennet', 'interop', 'node_modules', 'ws'));

const [kind, ...rest] = process.argv.slice(2);
const sockets = [];
let role;
let expected = Infinity;
let received = 0;

function onMessage(ws) {
  ws.on('message', (data) => {
    if (role === 'echo') {
      ws.send(data);
      return;
    }
    if (role === 'sink' && ++received === expected) console.log('done');
  });
}

// Keeps a few batches of about 256 KiB in the socket's way, so the sender neither
// waits on every message nor queues the whole run in memory.
function push(ws, size, count) {
  const msg = Buffer.alloc(size, 0x78);
  const perBatch = Math.max(1, Math.floor((256 * 1024) / size));
  let left = count;
  const batch = () => {
    if (left <= 0) return;
    const n = Math.min(perBatch, left);
    left -= n;
    for (let i = 1; i < n; ++i) ws.send(msg);
    ws.send(msg, batch);
  };
  batch();
  batch();
}

function ping(ws, size, rounds) {
  const msg = Buffer.alloc(size, 0x70);
  const rtt = [];
  let start;
  ws.removeAllListeners('message');
  ws.on('message', () => {
    rtt.push(Number(process.hrtime.bigint() - start) / 1000);
    if (rtt.length === rounds) {
      rtt.sort((a, b) => a - b);
      const at = (p) => rtt[Math.floor(p * (rtt.length - 1))];
      console.log(`rtt ${at(0.5).toFixed(1)} ${at(0.99).toFixed(1)}`);
      return;
    }
    start = process.hrtime.bigint();
    ws.send(msg);
  });
  start = process.hrtime.bigint();
  ws.send(msg);
}

// Gone when the benchmark stops talking to it, so a failed run leaves nothing behind.
let watchdog = setTimeout(() => process.exit(3), 120000);
function command(line) {
  clearTimeout(watchdog);
  watchdog = setTimeout(() => process.exit(3), 120000);
  const [cmd, a, b] = line.trim().split(/\s+/);
  if (cmd === 'expect') {
    received = 0;
    expected = Number(a);
    console.log('ready');
  } else if (cmd === 'push') {
    for (const ws of sockets) push(ws, Number(a), Number(b));
  } else if (cmd === 'ping') {
    ping(sockets[0], Number(a), Number(b));
  } else if (cmd === 'quit') {
    process.exit(0);
  }
}

readline.createInterface({ input: process.stdin }).on('line', command).on('close', () => process.exit(0));

if (kind === 'server') {
  [role] = rest;
  const wss = new WebSocket.WebSocketServer({ host: '127.0.0.1', port: 0, maxPayload: 2 << 20 });
  wss.on('listening', () => console.log(`port ${wss.address().port}`));
  wss.on('connection', (ws) => {
    sockets.push(ws);
    onMessage(ws);
    ws.on('error', () => {});
    console.log('open');
  });
} else {
  const [url, conns, clientRole] = rest;
  role = clientRole;
  let open = 0;
  for (let i = 0; i < Number(conns); ++i) {
    const ws = new WebSocket(url.replace('{id}', String(i + 1)), { maxPayload: 2 << 20, perMessageDeflate: false });
    sockets.push(ws);
    onMessage(ws);
    ws.on('error', (err) => console.log(`error ${err.message}`));
    ws.on('open', () => {
      if (++open === Number(conns)) console.log('open');
    });
  }
}
