// The chat-room test peer: the real Pomelo server (master, one connector, one chat server) with our rooms.
//
//   node app.js [--host 127.0.0.1] [--port 3014] [--master-port 3005] [--connector-port 3150]
//               [--chat-port 3250] [--heartbeat 3] [--dict 1]
//
// Every socket of every server listens on --host only. Prints "chatroom: ready on HOST:PORT" once a client
// can connect and ask; ends with the process that started its servers (stop the master by its pid).
'use strict';

var fs = require('fs');
var net = require('net');
var os = require('os');
var path = require('path');

var childArgs = {};
process.argv.slice(2).forEach(function(arg) {
  var eq = arg.indexOf('=');
  if (eq > 0 && arg.indexOf('--') !== 0) childArgs[arg.slice(0, eq)] = arg.slice(eq + 1);
});
var isMaster = !childArgs.id;

var option = function(name, fallback) {
  var i = process.argv.indexOf('--' + name);
  return i > 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
};

// Only loopback: the rpc and admin servers of pomelo listen on every interface unless told a host. The
// two-machine test bed runs the peer inside a network namespace of its own, on that namespace's private address;
// it says so with CHATROOM_IN_TESTBED=1 (the namespace reaches no real network).
var host = isMaster ? option('host', '127.0.0.1') : (childArgs.host || process.env.CHATROOM_HOST);
var allowed = process.env.CHATROOM_IN_TESTBED === '1' ? /^(127|10)\.\d+\.\d+\.\d+$/ : /^127\.\d+\.\d+\.\d+$/;
if (!allowed.test(host)) {
  console.error('chatroom: --host must be a loopback address, not ' + host);
  process.exit(2);
}
process.env.CHATROOM_HOST = host;

var listen = net.Server.prototype.listen;
net.Server.prototype.listen = function() {
  var args = Array.prototype.slice.call(arguments);
  if (typeof args[0] === 'number' || (typeof args[0] === 'string' && /^\d+$/.test(args[0]))) {
    if (typeof args[1] !== 'string') args.splice(1, 0, host);
    else args[1] = host;
  }
  // Every internal hop costs a delayed ACK without this.
  this.on('connection', function(socket) { socket.setNoDelay(true); });
  return listen.apply(this, args);
};
var connect = net.Socket.prototype.connect;
net.Socket.prototype.connect = function() {
  this.setNoDelay(true);
  return connect.apply(this, arguments);
};

var pomeloDir = process.env.CHATROOM_MODULES || path.join(__dirname, 'node_modules');
var pomelo = require(path.join(pomeloDir, 'pomelo'));

// Node 20 refuses socket.write(buffer, {binary: true}, cb), which the TCP connector calls for every send.
var TcpSocket = require(path.join(pomeloDir, 'pomelo/lib/connectors/hybrid/tcpsocket'));
TcpSocket.prototype.send = function(msg, encode, cb) {
  if (typeof encode === 'function') cb = encode;
  this._socket.write(msg, cb);
};

var base;
if (isMaster) {
  var clientPort = Number(option('port', '3014'));
  var heartbeat = Number(option('heartbeat', '3'));
  base = fs.mkdtempSync(path.join(os.tmpdir(), 'chatroom-'));
  fs.mkdirSync(path.join(base, 'config'));
  fs.symlinkSync(path.join(__dirname, 'app'), path.join(base, 'app'));
  var write = function(name, value) {
    fs.writeFileSync(path.join(base, 'config', name), JSON.stringify(value, null, 1));
  };
  var env = function(value) { return {development: value, production: value}; };
  write('master.json', env({id: 'master-server-1', host: host, port: Number(option('master-port', '3005'))}));
  write('servers.json', env({
    connector: [{id: 'connector-server-1', host: host, port: Number(option('connector-port', '3150')),
                 clientHost: host, clientPort: clientPort, frontend: true}],
    chat: [{id: 'chat-server-1', host: host, port: Number(option('chat-port', '3250'))}]
  }));
  write('adminServer.json', [{type: 'connector', token: 'chatroom'}, {type: 'chat', token: 'chatroom'}]);
  write('dictionary.json', ['onChat', 'onAdd', 'onLeave', 'onInvite']);
  write('log4js.json', {appenders: [{type: 'console'}], levels: {'[all]': 'ERROR'}, replaceConsole: false});
  write('settings.json', {heartbeat: heartbeat, dict: option('dict', '1') !== '0'});
  process.env.CHATROOM_BASE = base;
  var cleanup = function() {
    try { fs.rmSync(base, {recursive: true, force: true}); } catch (e) { /* gone already */ }
  };
  process.on('exit', cleanup);
  process.on('SIGTERM', function() { process.exit(0); });
  process.on('SIGINT', function() { process.exit(0); });
} else {
  base = process.env.CHATROOM_BASE;
  // A server ends when the master that started it is gone.
  var master = process.ppid;
  setInterval(function() {
    try { process.kill(master, 0); } catch (e) { process.exit(0); }
    if (process.ppid !== master) process.exit(0);
  }, 300).unref();
}
var settings = JSON.parse(fs.readFileSync(path.join(base, 'config', 'settings.json')));

var app = pomelo.createApp({base: base});
app.set('name', 'chatroom');
app.configure('production|development', 'connector', function() {
  app.set('connectorConfig', {
    connector: pomelo.connectors.hybridconnector,
    heartbeat: settings.heartbeat > 0 ? settings.heartbeat : undefined,
    useDict: settings.dict,
    useProtobuf: false
  });
  // One request of a session at a time, in the order they came, also those forwarded to the chat server:
  // enter then ask sees the room, enter then send reaches the sender too.
  app.globalFilter(pomelo.filters.serial());
});
app.route('chat', function(session, msg, app, cb) {
  cb(null, app.getServersByType('chat')[0].id);
});

if (isMaster) {
  // Ready once the client port answers a handshake and the chat server is up.
  var readyPrinted = false;
  var probe = function() {
    var socket = net.connect(clientPort, host);
    var done = function(ok) {
      socket.destroy();
      if (ok && !readyPrinted) {
        readyPrinted = true;
        console.log('chatroom: ready on ' + host + ':' + clientPort);
      } else if (!ok) {
        setTimeout(probe, 50);
      }
    };
    socket.on('connect', function() { done(true); });
    socket.on('error', function() { done(false); });
  };
  app.event.on('start_all', probe);
}

app.start();

process.on('uncaughtException', function(err) {
  console.error('chatroom: ' + (err && err.stack ? err.stack : err));
});
