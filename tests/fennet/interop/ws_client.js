// A websocket client from outside the project for the server-side interoperability
// test: sends messages of every length encoding, a ping, a text frame and a fragmented
// message, then, once all nine are answered, one frame too large (or, given "close",
// a close with status 4000), printing what comes back.
const WebSocket = require('ws');

const port = process.argv[2];
const ending = process.argv[3] || 'oversize';
const ws = new WebSocket(`ws://127.0.0.1:${port}/index.html?key=5&version=2&timeout=10&TEST=true`);
setTimeout(() => process.exit(2), 30000).unref();

ws.on('open', () => {
  for (const n of [0, 1, 125, 126, 65535, 65536, 1 << 20]) ws.send(Buffer.alloc(n, n % 251));
  ws.ping(Buffer.from('pi'));
  ws.send('text frame');
  ws.send(Buffer.from('frag'), { fin: false });
  ws.send(Buffer.from('ments'), { fin: true });
});
let answers = 0;
ws.on('pong', (data) => console.log(`pong ${data}`));
ws.on('message', (data) => {
  console.log(`echo ${data}`);
  // Sent last, so that the connection it ends has nothing else in flight.
  if (++answers !== 9) return;
  if (ending === 'close') {
    ws.close(4000, 'done');
  } else {
    ws.send(Buffer.alloc((1 << 20) + 1));
  }
});
ws.on('error', (err) => console.log(`error ${err.message}`));
ws.on('close', (code) => {
  console.log(`close ${code}`);
  process.exit(0);
});
