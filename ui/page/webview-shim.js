// The page's end of the channel to the program, put in front of the page's own markup by the
// page host. window.chrome.webview.postMessage sends a command to the program; scripts from the
// program run here in arrival order at global scope, once the document has loaded, and one that
// throws does not stop the next.
// Frames (first character = kind): program -> page "S<seq> <script>", "T<seq> <function> <json
// table>" (large data such as the song list: parsed here as JSON, not run as script), "R" (reload), "G<address>"; page -> program "M<text>", "J<json>", "N" (loaded), "D<seq>"
// (done); both ways "A<n>" (the first n frames of the other side were had), program -> page "X"
// (a newer page has this window: do not reconnect).
// The connection comes back by itself after any drop, without a reload: every frame but "A" and
// "X" is numbered by its place in this page load, each side keeps what it sent until the other
// acknowledges it, and on reconnecting the page says how far it got, so that what either side sent
// meanwhile arrives in order, once.
(function (global) {
  'use strict';
  var settings = global.__tvSettings || {};
  // The largest message the program takes (UTF-8 bytes of the frame).
  var maxFrameBytes = settings.maxMessageBytes || 8 * 1024 * 1024;
  // What the page keeps for the program while unacknowledged; past this the page gives its stream
  // up and reloads once it is connected again.
  var maxUnackedBytes = 32 * 1024 * 1024;
  var loadId = newLoadId();
  var socket = null;
  var everOpened = false;  // resume the stream on the next connection
  var superseded = false;  // a newer page has this window: stay away
  var lost = false;        // the stream could not be kept: reload once connected
  var retryMs = 0;         // wait before the next attempt to connect, doubled on each failure
  var unacked = [];        // numbered frames sent and not yet acknowledged, oldest first
  var unackedBytes = 0;
  var acked = 0;           // of the page's numbered frames, the program has taken this many
  var received = 0;        // of the program's numbered frames, the page has had this many
  var ackTimer = null;
  var loaded = false;
  var announced = false;
  // Script and table frames waiting their turn: those that came before the document loaded, and
  // those behind a table call still at work (a large table is taken in slices, and the page
  // function it calls may take its list in slices too); they run in arrival order.
  var waiting = [];
  var busy = false;  // a frame's work is under way
  var behindCount = 0;  // the last frames had, waiting behind that work: acknowledged once taken up

  function newLoadId() {
    var bytes = new Uint8Array(16);
    global.crypto.getRandomValues(bytes);
    var id = '';
    for (var i = 0; i < bytes.length; i++) id += (bytes[i] + 256).toString(16).substring(1);
    return id;
  }

  function open() { return socket !== null && socket.readyState === 1; }

  // A numbered frame: kept until the program acknowledges it, sent at once when connected.
  function send(frame) {
    if (!lost) {
      unacked.push(frame);
      unackedBytes += frame.length;
      if (unackedBytes > maxUnackedBytes) {
        lost = true;
        unacked = [];
        unackedBytes = 0;
        if (open()) global.location.reload();
      }
    }
    if (open() && !lost) socket.send(frame);
  }

  function onAck(n) {
    var k = Math.min(n - acked, unacked.length);
    if (!(k > 0)) return;
    for (var i = 0; i < k; i++) unackedBytes -= unacked[i].length;
    unacked.splice(0, k);  // one move, however many: a flood may leave many to drop
    acked += k;
  }

  // Tells the program how far the page got, shortly after the first frame it has not yet
  // acknowledged (at once after a large one).
  function sendAck() {
    ackTimer = null;
    if (open()) socket.send('A' + (received - behindCount));
  }
  function scheduleAck(size) {
    if (size > 1024 * 1024) {
      if (ackTimer !== null) global.clearTimeout(ackTimer);
      sendAck();
    } else if (ackTimer === null) {
      ackTimer = global.setTimeout(sendAck, 50);
    }
  }

  function announce() {
    if (loaded && !announced) {
      announced = true;
      send('N');
    }
  }

  function reportError(e) {
    try { console.error(e); } catch (ignored) { /* no console */ }
  }

  // Indirect eval: the script runs at global scope, its var and function declarations become
  // globals, as with the embedded browser's ExecuteScript.
  function runScript(seq, source) {
    try {
      (0, eval)(source);
    } catch (e) {
      reportError(e);
    }
    send('D' + seq);
  }

  // A function that turns one row of a table into an object: cell i under keys[i]; a null cell,
  // or one past the row's end, leaves its key out. A row without null cells is built by one
  // object literal for its length (one allocation with a fixed shape: the cheapest way for a
  // fresh page to make tens of thousands of objects); other rows key by key.
  function rowMaker(keys) {
    var names = [];
    for (var i = 0; i < keys.length; i++) names.push(String(keys[i]));
    var slowBody = 'var n=r.length,o={};';
    var literals = [];
    var props = [];
    for (var k = 0; k <= names.length; k++) {
      literals.push(new Function('r', 'return {' + props.join(',') + '};'));
      if (k === names.length) break;
      if (names[k] === '__proto__') continue;
      var name = JSON.stringify(names[k]);
      props.push(name + ':r[' + k + ']');
      slowBody += 'if(n>' + k + '&&r[' + k + ']!==null)o[' + name + ']=r[' + k + '];';
    }
    var slow = new Function('r', slowBody + 'return o;');
    var count = names.length;
    return function (r) {
      if (!Array.isArray(r)) return {};
      var n = r.length;
      if (n > count) return slow(r);
      for (var c = 0; c < n; c++) {
        if (r[c] === null) return slow(r);
      }
      return literals[n](r);
    };
  }

  function tableObjects(table) {
    var keys = table && table.keys;
    var rows = table && table.rows;
    if (!Array.isArray(keys) || !Array.isArray(rows)) return [];
    var make = rowMaker(keys);
    var list = new Array(rows.length);
    for (var i = 0; i < rows.length; i++) list[i] = make(rows[i]);
    return list;
  }

  // ---- Large frames in slices ----
  // A large table (the song list: megabytes, tens of thousands of rows) is decoded, parsed and
  // made into objects in short slices, one task each, so that the page goes on answering keys,
  // drawing and its watch meanwhile instead of holding its thread for seconds.
  var SLICE_MS = 12;
  var DECODE_PIECE = 256 * 1024;        // bytes decoded at a time
  var SLICED_TABLE_CHARS = 256 * 1024;  // smaller tables are taken in one go
  var ROWS_PIECE = 500;                 // rows parsed at a time
  var clock = global.performance && global.performance.now ? global.performance : Date;

  // Runs step(until) once now and then once a task until it returns true; `until` is the time
  // (clock.now()) at which a slice should end. A message port, not a timer: its tasks come at once
  // and are not slowed down in a hidden window.
  function inSlices(step) {
    if (step(clock.now() + SLICE_MS)) return;
    var channel = new global.MessageChannel();
    channel.port1.onmessage = function () {
      if (step(clock.now() + SLICE_MS)) channel.port1.close();
      else channel.port2.postMessage(0);
    };
    channel.port2.postMessage(0);
  }

  // The end of the JSON string that opens at `at` (the index of its closing quote), -1 if none.
  function stringEnd(text, at) {
    for (;;) {
      at = text.indexOf('"', at + 1);
      if (at < 0) return -1;
      var b = at - 1;
      while (text.charCodeAt(b) === 92) b--;
      if ((at - 1 - b) % 2 === 0) return at;
    }
  }
  // Just past the array or object that opens at `at`, brackets in strings aside; -1 if it does not
  // close. Whether it is valid JSON is for JSON.parse to say.
  function valueEnd(text, at) {
    var depth = 0;
    for (var n = text.length; at < n; at++) {
      var c = text.charCodeAt(at);
      if (c === 34) {
        at = stringEnd(text, at);
        if (at < 0) return -1;
      } else if (c === 91 || c === 123) {
        depth++;
      } else if ((c === 93 || c === 125) && --depth === 0) {
        return at + 1;
      }
    }
    return -1;
  }
  function skipSpace(text, at) {
    for (var c = text.charCodeAt(at); c === 32 || c === 10 || c === 13 || c === 9; c = text.charCodeAt(++at));
    return at;
  }

  // The rows of the table text {"keys":[...],"rows":[[...],...]} as objects, read a few hundred
  // rows at a time: step(until) reads until then and returns true once the list is whole (`list`)
  // or the text turned out not to be of that shape (`list` null: the caller parses it whole, which
  // says what is wrong with it).
  function TableReader(json) {
    this.json = json;
    this.list = null;
    this.make = null;
    this.at = -1;
    var mark = '"rows":[';
    var rowsAt = json.indexOf(mark);
    if (rowsAt < 0) return;
    var head;
    try {
      head = JSON.parse(json.substring(0, rowsAt) + '"rows":[]}');
    } catch (e) {
      return;
    }
    if (!head || !Array.isArray(head.keys)) return;
    this.make = rowMaker(head.keys);
    this.list = [];
    this.at = skipSpace(json, rowsAt + mark.length);
    this.first = true;  // no row read yet: the rows may end here
  }
  TableReader.prototype.step = function (until) {
    var json = this.json;
    var at = this.at;
    if (this.first && json.charCodeAt(at) === 93) return this.end(at);
    for (;;) {
      var start = at, end = at, more = false;
      for (var n = 0; n < ROWS_PIECE; n++) {
        if (json.charCodeAt(at) !== 91) return this.fail();
        end = valueEnd(json, at);
        if (end < 0) return this.fail();
        at = skipSpace(json, end);
        more = json.charCodeAt(at) === 44;
        if (!more) break;
        at = skipSpace(json, at + 1);
      }
      var rows;
      try {
        rows = JSON.parse('[' + json.substring(start, end) + ']');
      } catch (e) {
        return this.fail();
      }
      for (var i = 0; i < rows.length; i++) this.list.push(this.make(rows[i]));
      this.first = false;
      this.at = at;
      if (!more) return this.end(at);
      if (clock.now() >= until) return false;
    }
  };
  // The rows' closing bracket at `at`: only the object's may follow.
  TableReader.prototype.end = function (at) {
    var json = this.json;
    if (json.charCodeAt(at) !== 93) return this.fail();
    at = skipSpace(json, at + 1);
    if (json.charCodeAt(at) !== 125 || skipSpace(json, at + 1) !== json.length) return this.fail();
    this.make = null;
    return true;
  };
  TableReader.prototype.fail = function () {
    this.make = null;
    this.list = null;
    return true;
  };

  // Calls a page function with a table's rows; a page without the function skips it, like a
  // script's guarded call. `finish` once the call is over: a function that returns a promise (it
  // takes its list in slices) is over when that settles.
  function callWithRows(seq, name, list, finish) {
    var done = function () {
      send('D' + seq);
      finish();
    };
    var result;
    try {
      var fn = global[name];
      if (typeof fn === 'function') result = fn(list());
    } catch (e) {
      reportError(e);
    }
    if (result && typeof result.then === 'function') result.then(done, function (e) { reportError(e); done(); });
    else done();
  }

  function runTableCall(seq, name, json, finish) {
    if (json.length < SLICED_TABLE_CHARS) {
      callWithRows(seq, name, function () { return tableObjects(JSON.parse(json)); }, finish);
      return;
    }
    var reader = new TableReader(json);
    inSlices(function (until) {
      if (!reader.step(until)) return false;
      callWithRows(seq, name, function () { return reader.list || tableObjects(JSON.parse(json)); }, finish);
      return true;
    });
  }

  // Large data frames (tables) come as binary frames of UTF-8 text: the
  // browser hands those over without decoding them itself, several times faster for megabytes.
  var decoder = new global.TextDecoder('utf-8');

  // The text of a binary frame, decoded a piece per slice when it is large; `then` gets it.
  function decodeFrame(bytes, then) {
    if (bytes.byteLength <= DECODE_PIECE) {
      then(decoder.decode(bytes));
      return;
    }
    var pieces = new global.TextDecoder('utf-8');
    var text = '';
    var at = 0;
    inSlices(function (until) {
      do {
        var end = Math.min(bytes.byteLength, at + DECODE_PIECE);
        text += pieces.decode(new global.Uint8Array(bytes, at, end - at), { stream: end < bytes.byteLength });
        at = end;
      } while (at < bytes.byteLength && clock.now() < until);
      if (at < bytes.byteLength) return false;
      then(text);
      return true;
    });
  }

  function onFrame(event) {
    var data = event.data;
    var bytes = null;  // a large binary frame is decoded in its turn, in slices
    if (data instanceof global.ArrayBuffer) {
      if (data.byteLength > DECODE_PIECE) bytes = data;
      else data = decoder.decode(data);
    }
    var size = bytes ? bytes.byteLength : typeof data === 'string' ? data.length : 0;
    if (size === 0) return;
    var kind = bytes ? String.fromCharCode(new global.Uint8Array(bytes, 0, 1)[0]) : data.charAt(0);
    if (kind === 'A' || kind === 'X') {
      if (bytes) data = decoder.decode(bytes);
      if (kind === 'A') onAck(Number(data.substring(1)) || 0);
      else superseded = true;
      return;
    }
    received++;
    if (kind === 'S' || kind === 'T') {
      // A script that arrives while the page's own script files are still loading would find their
      // functions missing: it waits for the load, as it waits behind a table call at work. One that
      // comes behind work under way is acknowledged once it is taken up, as a page busy all that
      // time would: the program holds a newer whole list back meanwhile, the newest in the place
      // of the others.
      var behind = busy || laterPosted;
      waiting.push({ data: bytes || data, size: size, behind: behind });
      if (behind) behindCount++;
      else scheduleAck(size);
      runWaiting(false);
      return;
    }
    scheduleAck(size);
    if (bytes) data = decoder.decode(bytes);
    runFrame(data, kind, function () {});
  }

  // Runs the waiting frames in order, each once the one before it is over. Those that came behind
  // a table taken in slices (the boot's scripts behind the song list) are `sliced` out into tasks of
  // about a slice each.
  var moreLater = null;  // the port that runs the next of them in a task of its own
  var laterPosted = false;
  function runWaiting(sliced) {
    if (laterPosted && !sliced) return;  // the frames before it go first
    var until = sliced ? clock.now() + SLICE_MS : Infinity;
    while (loaded && !busy && waiting.length) {
      runNext(waiting.shift());
      if (!busy && waiting.length && clock.now() >= until) {
        if (!moreLater) {
          moreLater = new global.MessageChannel();
          moreLater.port1.onmessage = function () {
            laterPosted = false;
            runWaiting(true);
          };
        }
        laterPosted = true;
        moreLater.port2.postMessage(0);
        return;
      }
    }
  }
  function runNext(frame) {
    if (frame.behind) {
      behindCount--;
      scheduleAck(frame.size);
    }
    var next = frame.data;
    busy = true;
    var inline = true;
    var finish = function () {
      busy = false;
      if (!inline) runWaiting(true);  // it ended in a later task: go on from there
    };
    if (typeof next === 'string') runFrame(next, next.charAt(0), finish);
    else decodeFrame(next, function (text) { runFrame(text, text.charAt(0), finish); });
    inline = false;
  }

  function runFrame(data, kind, finish) {
    if (kind === 'S') {
      var space = data.indexOf(' ');
      if (space < 0) space = data.length;
      runScript(data.substring(1, space), data.substring(space + 1));
    } else if (kind === 'T') {
      var at = data.indexOf(' ');
      var nameEnd = at < 0 ? -1 : data.indexOf(' ', at + 1);
      if (nameEnd < 0) nameEnd = data.length;
      runTableCall(data.substring(1, at < 0 ? data.length : at),
                   at < 0 ? '' : data.substring(at + 1, nameEnd), data.substring(nameEnd + 1), finish);
      return;
    } else if (kind === 'R') {
      global.location.reload();
    } else if (kind === 'G') {
      global.location.href = data.substring(1);
    }
    finish();
  }

  function connect() {
    var scheme = global.location.protocol === 'https:' ? 'wss://' : 'ws://';
    var ws = new global.WebSocket(scheme + global.location.host + '/__tavelo/ws?v=' +
                                  encodeURIComponent(global.location.pathname) + '&s=' + loadId +
                                  '&r=' + received + '&a=' + acked + (everOpened ? '&resume=1' : ''));
    socket = ws;
    ws.binaryType = 'arraybuffer';
    ws.onopen = function () {
      if (socket !== ws) return;
      retryMs = 0;
      if (lost) {
        global.location.reload();
        return;
      }
      everOpened = true;
      // Everything not yet acknowledged, in order; the program skips what it had already.
      for (var i = 0; i < unacked.length; i++) ws.send(unacked[i]);
    };
    ws.onmessage = function (event) {
      if (socket === ws) onFrame(event);
    };
    ws.onclose = function () {
      if (socket !== ws) return;
      socket = null;
      if (superseded) return;
      // Back soon, a little later after each failed attempt.
      retryMs = Math.min(retryMs ? retryMs * 2 : 50, 1000);
      global.setTimeout(connect, retryMs);
    };
  }

  // The UTF-8 size of a frame, counted only when it may pass the limit.
  function frameBytes(frame) {
    if (frame.length * 3 <= maxFrameBytes) return frame.length;
    if (frame.length > maxFrameBytes) return frame.length;
    return new global.TextEncoder().encode(frame).length;
  }

  // A message the program would not take is not sent; the program's log and the console say so.
  function sendMessage(frame) {
    var bytes = frameBytes(frame);
    if (bytes <= maxFrameBytes) {
      send(frame);
      return;
    }
    var name = frame.substring(1, 41).split(':')[0];
    send('MDBG:PAGE_MESSAGE_REFUSED ' + bytes + ' bytes ' + name);
    try {
      console.error('message to the program refused: ' + bytes + ' bytes (limit ' + maxFrameBytes + '): ' + name);
    } catch (ignored) { /* no console */ }
  }

  // The page's notes for the program's log ("DBG:..."): a page caught in a loop must not fill the
  // channel with them, or the commands it sends after them (the operator's keys) would wait behind
  // the flood in the browser's socket. A burst of noteBurst notes goes, then notesPerSecond; the
  // rest are counted, and the count goes as one note once they have stopped for a second (every
  // half minute while they go on).
  var notePrefix = 'DBG:';
  var noteBurst = 100;
  var notesPerSecond = 20;
  var noteTokens = noteBurst;
  var noteTokensAt = null;
  var notesLeftOut = 0;
  var firstLeftOutAt = 0;
  var lastLeftOutAt = 0;

  function now() { return clock.now(); }

  function notePasses() {
    var t = now();
    if (noteTokensAt !== null) noteTokens = Math.min(noteBurst, noteTokens + (t - noteTokensAt) * notesPerSecond / 1000);
    noteTokensAt = t;
    if (noteTokens >= 1) {
      noteTokens -= 1;
      return true;
    }
    if (notesLeftOut++ === 0) {
      firstLeftOutAt = t;
      global.setTimeout(tellNotesLeftOut, 1000);
    }
    lastLeftOutAt = t;
    return false;
  }

  function tellNotesLeftOut() {
    var t = now();
    if (t - lastLeftOutAt < 1000 && t - firstLeftOutAt < 30000) {
      global.setTimeout(tellNotesLeftOut, 1000);
      return;
    }
    send('M' + notePrefix + 'PAGE_NOTES 너무 잦아 ' + notesLeftOut + '건을 보내지 않음');
    notesLeftOut = 0;
  }

  function postMessage(message) {
    if (typeof message === 'string') {
      if (message.lastIndexOf(notePrefix, 0) === 0 && !notePasses()) return;
      sendMessage('M' + message);
      return;
    }
    var json;
    try { json = JSON.stringify(message); } catch (e) { json = 'null'; }
    sendMessage('J' + (json === undefined ? 'null' : json));
  }

  global.chrome = global.chrome || {};
  global.chrome.webview = {
    postMessage: postMessage,
    addEventListener: function () {},
    removeEventListener: function () {}
  };

  // Page settings the program chose: zoom and the browser's own keys off for the main page, so
  // F5, Ctrl+F, Ctrl+P and the like reach the page's key handling instead of the browser.
  function isZoomKey(e) {
    return (e.ctrlKey || e.metaKey) &&
        (e.key === '+' || e.key === '-' || e.key === '=' || e.key === '0');
  }
  // Chromium's own shortcuts, none of which may open anything in or over the program's window:
  // help (F1), find (F3, Ctrl+F, Ctrl+G), reload (F5, Ctrl+R), caret browsing (F7), the menu (F10,
  // Alt+F, Alt+E), developer tools (F12, Ctrl+Shift+I/J/C), new windows and tabs (Ctrl+N, Ctrl+T,
  // Ctrl+Shift+N), closing (Ctrl+W, Ctrl+F4), history, downloads, print, save, open, bookmarks,
  // the task manager (Shift+Esc), back and forward, switching tabs. Every Ctrl letter but the
  // editing ones (select all, copy, paste, cut, undo, redo) is the browser's or unused. The page's
  // own handling of these keys (F1, F5, Ctrl+E, ...) is not touched: it runs after this.
  var editingLetters = 'acvxyz';
  function isBrowserKey(e) {
    var k = (e.key || '').toLowerCase();
    var code = e.code || '';
    if (/^f([1-9]|1[0-2])$/.test(k)) return k !== 'f11';  // F11: the program's fullscreen follows the page
    if (e.shiftKey && k === 'escape') return true;
    if (e.altKey && !e.ctrlKey && (k === 'arrowleft' || k === 'arrowright' || k === 'home')) return true;
    if (e.altKey && !e.ctrlKey && (code === 'KeyF' || code === 'KeyE' || (e.shiftKey && code === 'KeyI'))) return true;
    if (!(e.ctrlKey || e.metaKey)) return false;
    // By the key's place (Korean input changes the character), else by its character.
    var letter = /^Key[A-Z]$/.test(code) ? code.charAt(3).toLowerCase() : (/^[a-z]$/.test(k) ? k : '');
    if (letter) {
      if (editingLetters.indexOf(letter) < 0 || e.altKey) return true;
      return e.shiftKey && letter !== 'v' && letter !== 'z';  // Ctrl+Shift+V and Z paste and redo
    }
    if (/^Digit[1-9]$/.test(code) || /^[1-9]$/.test(k)) return true;  // switching tabs (Ctrl+0 is zoom's)
    return k === 'tab' || k === 'pageup' || k === 'pagedown' || (k === 'delete' && e.shiftKey);
  }
  global.addEventListener('keydown', function (e) {
    if (settings.zoom === false && isZoomKey(e)) e.preventDefault();
    if (settings.acceleratorKeys === false && isBrowserKey(e)) e.preventDefault();
  }, true);
  global.addEventListener('wheel', function (e) {
    if (settings.zoom === false && e.ctrlKey) e.preventDefault();
  }, { capture: true, passive: false });
  global.addEventListener('contextmenu', function (e) {
    if (settings.contextMenus === false) e.preventDefault();
  }, true);

  global.addEventListener('load', function () {
    loaded = true;
    runWaiting(false);
    announce();
  });
  connect();
})(this);
