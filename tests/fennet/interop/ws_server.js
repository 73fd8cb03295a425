// A websocket server from outside the project for the client-side interoperability
// test: prints its port, pushes messages of every length encoding and a ping, then
// reports how the connection ended.
const { WebSocketServer } = require('ws');

const wss = new WebSocketServer({ host: '127.0.0.1', port: 0, maxPayload: 2 << 20 });
setTimeout(() => process.exit(2), 30000).unref();

wss.on('listening', () => console.log(`port ${wss.address().port}`));
wss.on('connection', (ws, req) => {
  console.log(`url ${req.url}`);
  console.log(`host ${req.headers.host}`);
  for (const n of [0, 1, 125, 126, 65535, 65536, 1 << 20]) ws.send(Buffer.alloc(n, n % 251));
  ws.ping(Buffer.from('pi'));
  ws.send(Buffer.from('after ping'));
  ws.on('error', (err) => console.log(`error ${err.message}`));
  ws.on('close', (code) => {
    console.log(`close ${code}`);
    process.exit(0);
  });
});
