// The reference side of the room-chat benchmark: two clients written with the npm pomelo-protocol encoder
// enter one room; the first sends COUNT lines, the second counts them as they are pushed.
//   node reference.js MODULES_DIR HOST PORT COUNT
'use strict';
var net = require('net');
var path = require('path');
var Protocol = require(path.join(process.argv[2], 'pomelo-protocol'));
var Package = Protocol.Package;
var Message = Protocol.Message;
var host = process.argv[3];
var port = Number(process.argv[4]);
var count = Number(process.argv[5]);

function Client(name, onReady) {
  var self = this;
  this.name = name;
  this.id = 1;
  this.dict = {};
  this.codes = {};
  this.pending = {};
  this.onPush = function() {};
  var buffer = Buffer.alloc(0);
  var socket = this.socket = net.connect(port, host, function() {
    socket.setNoDelay(true);
    var hello = {sys: {type: 'reference', version: '0.1.0'}, user: {}};
    socket.write(Package.encode(Package.TYPE_HANDSHAKE, Protocol.strencode(JSON.stringify(hello))));
  });
  socket.on('data', function(data) {
    buffer = Buffer.concat([buffer, data]);
    while (buffer.length >= 4) {
      var length = (buffer[1] << 16) | (buffer[2] << 8) | buffer[3];
      if (buffer.length < 4 + length) break;
      var pkg = Package.decode(buffer.slice(0, 4 + length));
      buffer = buffer.slice(4 + length);
      self.handle(pkg, onReady);
    }
  });
  socket.on('error', function(err) { console.error(name + ': ' + err); process.exit(1); });
}

Client.prototype.handle = function(pkg, onReady) {
  if (pkg.type === Package.TYPE_HANDSHAKE) {
    var reply = JSON.parse(Protocol.strdecode(pkg.body));
    var dict = (reply.sys && reply.sys.dict) || {};
    for (var route in dict) { this.dict[route] = dict[route]; this.codes[dict[route]] = route; }
    this.socket.write(Package.encode(Package.TYPE_HANDSHAKE_ACK));
    var socket = this.socket;
    if (reply.sys && reply.sys.heartbeat) {
      setInterval(function() { socket.write(Package.encode(Package.TYPE_HEARTBEAT)); }, reply.sys.heartbeat * 1000).unref();
    }
    onReady(this);
  } else if (pkg.type === Package.TYPE_DATA) {
    var msg = Message.decode(pkg.body);
    if (msg.compressRoute) msg.route = this.codes[msg.route];
    var body = JSON.parse(Protocol.strdecode(msg.body));
    if (msg.type === Message.TYPE_RESPONSE) {
      var cb = this.pending[msg.id];
      delete this.pending[msg.id];
      if (cb) cb(body);
    } else if (msg.type === Message.TYPE_PUSH) {
      this.onPush(msg.route, body);
    }
  }
};

Client.prototype.request = function(route, body, cb) {
  var id = this.id++;
  if (cb) this.pending[id] = cb;
  var compressed = this.dict[route] !== undefined;
  var encoded = Message.encode(id, Message.TYPE_REQUEST, compressed, compressed ? this.dict[route] : route,
                               Protocol.strencode(JSON.stringify(body)));
  this.socket.write(Package.encode(Package.TYPE_DATA, encoded));
};

var ready = 0;
var a, b;
function both() {
  if (++ready < 2) return;
  var user = function(c) { return c.name + '@x.com|@C++3381|REFERENCE' + c.name; };
  a.request('connector.entryHandler.enter', {username: user(a), rid: 'bench-ref'}, function() {
    b.request('connector.entryHandler.enter', {username: user(b), rid: 'bench-ref'}, function() {
      var got = 0;
      var start = process.hrtime.bigint();
      b.onPush = function(route, body) {
        if (route !== 'onChat' || body.rid !== 'bench-ref') return;
        if (++got === count) {
          var ms = Number(process.hrtime.bigint() - start) / 1e6;
          console.log('reference: ' + count + ' lines in ' + ms.toFixed(1) + ' ms: ' +
                      (count * 1000 / ms).toFixed(0) + ' lines/s');
          process.exit(0);
        }
      };
      for (var i = 0; i < count; ++i) {
        a.request('chat.chatHandler.send', {rid: 'bench-ref', content: 'line ' + i, from: user(a), target: '*'});
      }
    });
  });
}
a = new Client('a', both);
b = new Client('b', both);
setTimeout(function() { console.error('reference: timed out'); process.exit(1); }, 120000).unref();
