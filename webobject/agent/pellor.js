// pellor.js: the Pellor agent's objects for the page that includes this script.
//
//   <script src="http://127.0.0.1:PORT/pellor.js"></script>
//
// gives the page, when its browser has no ActiveXObject of its own:
//   new ActiveXObject("PellorCOM.PellorWeb")  an object used as a script engine uses it:
//       members and property reads are synchronous, arguments go as text, true/false come back
//       as booleans, a string never set reads as "", and a failure throws an Error whose
//       number is the HRESULT (and whose hresult is its hex form).
//   await PellorAgent.create("PellorCOM.PellorWeb")  the same object for new pages: a member
//       call returns a promise, and so does a property read (await obj.orvresult).
//   <object id="List" classid="clsid:{...}">fallback</object>  a control made in the agent
//       (a registered class with the Control key that is safe for scripting) takes the
//       element's place: a <div role="grid"> with the same id, style and class, holding the
//       control's members (List.itemCount, List.text(r, c), ...) and its face drawn in HTML.
//       Elements in the document when this script runs, at DOMContentLoaded and added later
//       are all taken; a class the agent refuses leaves the element (its fallback) as it is.
//
// The agent's address is the one this script was loaded from. Objects live in the agent until
// the page hides (a release beacon) or stay unused past the agent's idle limit.
(function (global) {
  'use strict';

  var script = global.document && global.document.currentScript;
  var agent = new URL(script && script.src ? script.src : '/pellor.js', global.location.href).origin;

  var DISP_E_MEMBERNOTFOUND = -2147352573; // 0x80020003
  var DISP_E_BADPARAMCOUNT = -2147352562;  // 0x8002000E: a property read that takes arguments
  var E_FAIL = -2147467259;                // 0x80004005
  var E_NOTIMPL = -2147467263;             // 0x80004001
  var live = new Set();

  function hex(number) {
    return '0x' + ('00000000' + (number >>> 0).toString(16).toUpperCase()).slice(-8);
  }

  function comError(error) {
    var number = typeof error.number === 'number' ? error.number : E_FAIL;
    var text = error.message ? error.message + ' (' + hex(number) + ')' : hex(number);
    var e = new Error(text);
    e.number = number;
    e.hresult = hex(number);
    e.description = text;
    return e;
  }

  function unreachable(detail) {
    return comError({ number: E_FAIL, message: 'The Pellor agent at ' + agent +
      ' did not answer' + (detail ? ': ' + detail : '') });
  }

  // Arguments go as text, as the object's BSTR parameters take them; null and undefined go
  // as an empty argument.
  function toArgs(list) {
    return Array.prototype.map.call(list, function (value) {
      return value === undefined || value === null ? null : String(value);
    });
  }

  function decode(status, text) {
    var answer;
    try {
      answer = JSON.parse(text);
    } catch (e) {
      throw unreachable('answer ' + status);
    }
    if (answer && answer.error)
      throw comError(answer.error);
    return answer;
  }

  function postSync(path, body) {
    var xhr = new XMLHttpRequest();
    xhr.open('POST', agent + path, false);
    xhr.setRequestHeader('Content-Type', 'application/json');
    try {
      xhr.send(JSON.stringify(body));
    } catch (e) {
      throw unreachable(e && e.message);
    }
    return decode(xhr.status, xhr.responseText);
  }

  function postAsync(path, body) {
    return fetch(agent + path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body)
    }).then(function (response) {
      return response.text().then(function (text) { return decode(response.status, text); });
    }, function (e) {
      throw unreachable(e && e.message);
    });
  }

  function valueOf(answer) {
    return answer.value === null ? undefined : answer.value;
  }

  function release(id) {
    if (!live.delete(id))
      return;
    navigator.sendBeacon(agent + '/objects/' + id + '/release', '');
  }

  global.addEventListener('pagehide', function () {
    Array.from(live).forEach(release);
  });

  // Names a proxy answers itself: conversions and promise checks must never reach the agent.
  function ownMember(name, id) {
    if (typeof name === 'symbol' || name === 'then')
      return { hit: true, value: undefined };
    if (name === 'toString' || name === 'valueOf')
      return { hit: true, value: function () { return '[object ActiveXObject]'; } };
    if (name === 'toJSON')
      return { hit: true, value: function () { return { pellorObject: id }; } };
    return { hit: false };
  }

  function refusePut() {
    throw comError({ number: E_NOTIMPL, message: 'The object\'s properties are read-only' });
  }

  // The script-engine object. A name is read with a property get; a member the object says
  // is not a property (a method), or a property that takes arguments (List.text(r, c)), comes
  // back as a function that calls it as a script engine does (method or property get).
  function syncObject(id) {
    var methods = new Map();
    var base = '/objects/' + id;
    return new Proxy({}, {
      get: function (target, name) {
        var own = ownMember(name, id);
        if (own.hit)
          return own.value;
        if (methods.has(name))
          return methods.get(name);
        try {
          return valueOf(postSync(base + '/get', { member: name }));
        } catch (e) {
          if (e.number !== DISP_E_MEMBERNOTFOUND && e.number !== DISP_E_BADPARAMCOUNT)
            throw e;
        }
        var method = function () {
          return valueOf(postSync(base + '/call', { member: name, args: toArgs(arguments) }));
        };
        methods.set(name, method);
        return method;
      },
      set: refusePut,
      defineProperty: refusePut,
      deleteProperty: refusePut
    });
  }

  // The promise object: obj.Member(...) and obj.Property both give promises (the latter is a
  // function that is also a thenable, so it can be awaited or called).
  function asyncObject(id) {
    var base = '/objects/' + id;
    return new Proxy({}, {
      get: function (target, name) {
        var own = ownMember(name, id);
        if (own.hit)
          return own.value;
        var member = function () {
          return postAsync(base + '/call', { member: name, args: toArgs(arguments) })
            .then(valueOf);
        };
        member.then = function (resolve, reject) {
          return postAsync(base + '/get', { member: name }).then(valueOf).then(resolve, reject);
        };
        return member;
      },
      set: refusePut,
      defineProperty: refusePut,
      deleteProperty: refusePut
    });
  }

  function PellorActiveXObject(progId) {
    if (!(this instanceof PellorActiveXObject))
      throw new TypeError('ActiveXObject must be called with new');
    var id = postSync('/objects', { progId: String(progId) }).id;
    live.add(id);
    return syncObject(id);
  }

  global.PellorAgent = Object.freeze({
    address: agent,
    create: function (progId) {
      return postAsync('/objects', { progId: String(progId) }).then(function (answer) {
        live.add(answer.id);
        return asyncObject(answer.id);
      });
    },
    // Ends an object before its page hides.
    release: function (object) {
      var id = object && object.toJSON && object.toJSON().pellorObject;
      if (id)
        release(id);
    }
  });

  if (typeof global.ActiveXObject === 'undefined')
    global.ActiveXObject = PellorActiveXObject;

  // ---- Controls in <object classid="clsid:{...}"> elements ----
  //
  // The face below only draws and forwards: every click, key and edit goes to the control's
  // face interface in the agent (faceMouse, faceKey, faceEditorKey, faceEndEdit), one
  // synchronous round trip each, and the answer names the rows to redraw and what to do with
  // the editor. The grid's rules are the control's alone.

  var ROW_HEIGHT = 20;
  var NUMBER_WIDTH = 40;
  var DATA_WIDTH = 100;
  var HEADER_BG = 'rgb(222, 240, 255)';
  var SELECTED_BG = 'rgb(51, 153, 255)';
  var LINE = '1px solid rgb(192, 192, 192)';
  var FONT = '13px "Dotum", "돋움", "NanumGothic", sans-serif';
  var CTRL = 1, SHIFT = 2, ALT = 4, META = 8;
  // The agent takes a request body of up to 1 MiB; base64 makes 3 bytes 4, and the call's
  // other fields need a little room.
  var MAX_DROP_BYTES = Math.floor((1048576 - 4096) / 4) * 3;
  // The members that run in the control as they are (Copy, Cut and Paste are the page's own).
  var LIST_MEMBERS = ['Delete', 'LoadExcel', 'SaveExcel', 'Clear', 'SaveExcel2'];

  function css(el, rules) {
    Object.keys(rules).forEach(function (k) { el.style[k] = rules[k]; });
    return el;
  }

  function modifiersOf(event) {
    return (event.ctrlKey ? CTRL : 0) | (event.shiftKey ? SHIFT : 0) |
      (event.altKey ? ALT : 0) | (event.metaKey ? META : 0);
  }

  function GridFace(host, id, columns) {
    var self = this;
    var base = '/objects/' + id;
    var scroller = css(document.createElement('div'), {
      position: 'absolute', left: '0', top: '0', right: '0', bottom: '0', overflow: 'auto' });
    var width = NUMBER_WIDTH + (columns - 1) * DATA_WIDTH;
    var content = css(document.createElement('div'), {
      position: 'relative', width: width + 'px' });
    var header = css(document.createElement('div'), {
      position: 'sticky', top: '0', zIndex: '1', display: 'flex', height: ROW_HEIGHT + 'px' });
    var layer = css(document.createElement('div'), { position: 'absolute', left: '0' });
    content.appendChild(header);
    content.appendChild(layer);
    scroller.appendChild(content);
    host.appendChild(scroller);
    css(host, { position: host.style.position || 'relative', overflow: 'hidden',
      font: FONT, background: 'white', outline: 'none', userSelect: 'none' });
    host.setAttribute('role', 'grid');
    host.tabIndex = 0;

    var rowCount = 0;
    var first = 0, count = 0;
    var editor = null; // {input, r, c}

    function call(member, args) {
      return JSON.parse(valueOf(postSync(base + '/call', { member: member, args: args })));
    }
    function shown() {
      first = Math.floor(scroller.scrollTop / ROW_HEIGHT);
      count = Math.ceil(Math.max(scroller.clientHeight - ROW_HEIGHT, ROW_HEIGHT) / ROW_HEIGHT) + 1;
      if (first + count > rowCount)
        count = Math.max(rowCount - first, 1);
      return [first, count];
    }
    function cellStyle(el, c) {
      return css(el, { boxSizing: 'border-box', width: (c ? DATA_WIDTH : NUMBER_WIDTH) + 'px',
        height: ROW_HEIGHT + 'px', lineHeight: (ROW_HEIGHT - 2) + 'px', flex: 'none',
        borderRight: LINE, borderBottom: LINE, overflow: 'hidden', whiteSpace: 'nowrap',
        padding: '0 2px', textAlign: c ? 'left' : 'center' });
    }
    function drawRow(row) {
      var el = layer.querySelector('[role="row"][data-row="' + row.r + '"]');
      if (!el)
        return;
      for (var c = 0; c < columns; ++c) {
        var cell = el.children[c];
        var selected = (row.s >> c & 1) === 1;
        cell.textContent = row.t[c];
        if (selected)
          cell.setAttribute('aria-selected', 'true');
        else
          cell.removeAttribute('aria-selected');
        if (c > 0) {
          cell.style.background = selected ? SELECTED_BG : 'white';
          cell.style.color = selected ? 'white' : '';
        }
      }
    }
    // Rebuilds the shown rows from the control's view (scrolling, a change by script).
    function view() {
      var range = shown();
      var answer = call('faceView', [String(range[0]), String(range[1])]);
      if (!header.firstChild) {
        answer.header.forEach(function (caption, c) {
          var h = cellStyle(document.createElement('div'), c);
          css(h, { background: HEADER_BG, textAlign: 'center' });
          h.dataset.col = c;
          h.dataset.header = '';
          h.setAttribute('role', 'columnheader');
          h.textContent = caption;
          header.appendChild(h);
        });
      }
      // The rows go; an open editor stays (taking it out would blur it, which stores it).
      Array.prototype.forEach.call(layer.querySelectorAll('[role="row"]'), function (el) {
        layer.removeChild(el);
      });
      layer.style.top = (ROW_HEIGHT + range[0] * ROW_HEIGHT) + 'px';
      answer.rows.forEach(function (row, i) {
        var el = css(document.createElement('div'), { display: 'flex', position: 'absolute',
          left: '0', top: (i * ROW_HEIGHT) + 'px' });
        el.setAttribute('role', 'row');
        el.dataset.row = row.r;
        for (var c = 0; c < columns; ++c) {
          var cell = cellStyle(document.createElement('div'), c);
          cell.setAttribute('role', c ? 'gridcell' : 'rowheader');
          cell.dataset.row = row.r;
          cell.dataset.col = c;
          if (!c)
            cell.style.background = HEADER_BG;
          el.appendChild(cell);
        }
        layer.appendChild(el);
        drawRow(row);
      });
      if (editor)
        placeEditor();
    }

    function placeEditor() {
      var r = editor.r, c = editor.c;
      var left = c ? NUMBER_WIDTH + (c - 1) * DATA_WIDTH : 0;
      css(editor.input, { position: 'absolute', zIndex: '2', left: left + 'px',
        top: ((r - first) * ROW_HEIGHT) + 'px', width: DATA_WIDTH + 'px',
        height: ROW_HEIGHT + 'px', boxSizing: 'border-box', font: FONT, margin: '0' });
      if (editor.input.parentNode !== layer)
        layer.appendChild(editor.input);
    }

    function closeEditor() {
      if (!editor)
        return;
      var input = editor.input;
      // The grid takes the focus back only from its own editor, not from wherever the user
      // went (a blur ends the edit too).
      var hadFocus = global.document.activeElement === input;
      editor = null;
      if (input.parentNode)
        input.parentNode.removeChild(input);
      if (hadFocus)
        host.focus({ preventScroll: true });
    }

    function openEditor(edit) {
      if (editor && editor.r === edit.r && editor.c === edit.c)
        return;
      closeEditor();
      var input = document.createElement('input');
      input.type = 'text';
      input.value = edit.text;
      editor = { input: input, r: edit.r, c: edit.c };
      placeEditor();
      input.addEventListener('keydown', function (event) {
        event.stopPropagation();
        if (event.isComposing)
          return;
        var range = shown();
        var answer = call('faceEditorKey', [event.key, String(modifiersOf(event)), input.value,
          String(range[0]), String(range[1])]);
        if (answer.handled)
          event.preventDefault();
        apply(answer);
      });
      // Focus leaving the editor stores its text, as the list view's label edit does.
      input.addEventListener('blur', function () {
        if (editor && editor.input === input)
          self.endEdit(true);
      });
      input.focus({ preventScroll: true });
      if (edit.caret === 'end')
        input.setSelectionRange(input.value.length, input.value.length);
      else
        input.select();
    }

    function scrollTo(cell) {
      var top = cell[0] * ROW_HEIGHT;
      var inner = scroller.clientHeight - ROW_HEIGHT;
      if (top < scroller.scrollTop)
        scroller.scrollTop = top;
      else if (top + ROW_HEIGHT > scroller.scrollTop + inner)
        scroller.scrollTop = top + ROW_HEIGHT - inner;
      view();
    }

    function apply(answer) {
      answer.rows.forEach(drawRow);
      if (answer.editEnded)
        closeEditor();
      if (answer.scroll)
        scrollTo(answer.scroll);
      if (answer.edit)
        openEditor(answer.edit);
    }

    this.endEdit = function (commit) {
      if (!editor)
        return;
      var text = editor.input.value;
      var range = shown();
      var answer = call('faceEndEdit', [commit ? '1' : '0', text, String(range[0]),
        String(range[1])]);
      closeEditor();
      apply(answer);
    };
    this.refresh = view;

    function target(event) {
      var el = event.target && event.target.closest && event.target.closest('[data-col]');
      return el && host.contains(el) ? el : null;
    }
    function mouse(action, event) {
      var el = target(event);
      if (!el)
        return;
      // A click on a header is a header click; a double click there is nothing more.
      var header = el.hasAttribute('data-header');
      if (header && action !== 0)
        return;
      var range = shown();
      apply(call('faceMouse', [String(header ? 2 : action), header ? '-1' : el.dataset.row,
        el.dataset.col, String(modifiersOf(event)), String(range[0]), String(range[1])]));
    }
    host.addEventListener('mousedown', function (event) {
      if (editor && event.target === editor.input)
        return;
      // A press elsewhere ends the edit first, storing it.
      if (editor)
        self.endEdit(true);
      if (target(event))
        event.preventDefault(); // no text selection; the grid takes the focus
      host.focus({ preventScroll: true });
    });
    host.addEventListener('click', function (event) {
      if (!editor || event.target !== editor.input)
        mouse(0, event);
    });
    host.addEventListener('dblclick', function (event) {
      if (!editor || event.target !== editor.input)
        mouse(1, event);
    });
    host.addEventListener('keydown', function (event) {
      if (editor || event.isComposing || event.key === 'Control' || event.key === 'Shift' ||
          event.key === 'Alt' || event.key === 'Meta')
        return;
      // Ctrl+C/X/V are left to the browser, which turns them into the copy, cut and paste
      // events below: the page's way to the system clipboard.
      if ((event.ctrlKey || event.metaKey) && !event.altKey && /^[cvx]$/i.test(event.key))
        return;
      var range = shown();
      var answer = call('faceKey', [event.key, String(modifiersOf(event)), String(range[0]),
        String(range[1])]);
      if (answer.handled)
        event.preventDefault();
      apply(answer);
    });

    // The clipboard events of the page reach the grid when it has the focus (the event's
    // target is then the page's body) or when they are dispatched on it; the open editor
    // keeps the browser's own clipboard handling.
    function clipboardEventIsOurs(event) {
      var t = event.target;
      if (editor || !t)
        return false;
      if (t.nodeType === 1 && host.contains(t))
        return true;
      var page = t === global.document || t === global.document.body ||
        t === global.document.documentElement;
      return page && global.document.activeElement === host;
    }
    // The selection's text, as the control's Copy (cut: Cut) takes it; the page keeps it as
    // the last text copied for a script's Paste() without the system clipboard.
    this.copy = function (cut) {
      var range = shown();
      var answer = call('faceCopy', [cut ? '1' : '0', String(range[0]), String(range[1])]);
      lastCopied = answer.text;
      apply(answer);
      return answer.text;
    };
    // offer: format name -> text, as the clipboard offered them; the control reads it.
    this.paste = function (offer) {
      var range = shown();
      apply(call('facePaste', [JSON.stringify(offer), String(range[0]), String(range[1])]));
    };
    function onCopy(event) {
      if (!clipboardEventIsOurs(event) || !event.clipboardData)
        return;
      event.preventDefault();
      event.clipboardData.setData('text/plain', self.copy(event.type === 'cut'));
    }
    global.document.addEventListener('copy', onCopy);
    global.document.addEventListener('cut', onCopy);
    global.document.addEventListener('paste', function (event) {
      if (!clipboardEventIsOurs(event) || !event.clipboardData)
        return;
      event.preventDefault();
      var offer = {};
      Array.prototype.forEach.call(event.clipboardData.types, function (type) {
        if (type !== 'Files')
          offer[type] = event.clipboardData.getData(type);
      });
      self.paste(offer);
    });

    // A file dropped on the grid goes to the agent, which imports it with the file-drop rules;
    // only the first file counts. Its bytes travel as base64 in one request, which the agent
    // takes up to 1 MiB: a larger file is refused here (nothing changes; the console says so).
    // The call is asynchronous, so the page goes on while the office reads the file; when it
    // is done the face redraws and the element fires "pellordrop" ({detail: {imported}}).
    host.addEventListener('dragover', function (event) {
      if (event.dataTransfer && Array.prototype.indexOf.call(event.dataTransfer.types,
                                                             'Files') >= 0) {
        event.preventDefault();
        event.dataTransfer.dropEffect = 'copy';
      }
    });
    host.addEventListener('drop', function (event) {
      var files = event.dataTransfer && event.dataTransfer.files;
      if (!files || !files.length)
        return;
      event.preventDefault();
      if (editor)
        self.endEdit(true);
      var file = files[0];
      var done = function (imported) {
        host.dispatchEvent(new CustomEvent('pellordrop', { detail: { imported: imported } }));
      };
      if (file.size > MAX_DROP_BYTES) {
        if (global.console)
          global.console.warn('pellor.js: ' + file.name + ' not imported: ' + file.size +
            ' bytes, more than the ' + MAX_DROP_BYTES + ' a drop may carry');
        done(false);
        return;
      }
      file.arrayBuffer().then(function (buffer) {
        var bytes = new Uint8Array(buffer), binary = '';
        for (var i = 0; i < bytes.length; i += 0x8000)
          binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
        var range = shown();
        return postAsync(base + '/call', { member: 'faceDrop', args: [file.name,
          global.btoa(binary), String(range[0]), String(range[1])] });
      }).then(function (answer) {
        var outcome = JSON.parse(valueOf(answer));
        view();
        done(outcome.imported);
      }, function (e) {
        if (global.console)
          global.console.warn('pellor.js: ' + file.name + ' not imported: ' + e.message);
        done(false);
      });
    });

    var pending = false;
    scroller.addEventListener('scroll', function () {
      if (pending)
        return;
      pending = true;
      global.requestAnimationFrame(function () {
        pending = false;
        view();
      });
    });

    this.start = function (rows) {
      rowCount = rows;
      css(content, { height: (ROW_HEIGHT + rows * ROW_HEIGHT) + 'px' });
      view();
    };
  }

  var lastCopied = null; // the last text copied or cut in this page

  function clipboardWrite(face, cut) {
    face.endEdit(true);
    var text = face.copy(cut);
    var clipboard = global.navigator.clipboard;
    if (clipboard && clipboard.writeText)
      clipboard.writeText(text).catch(function () {});
  }

  // What the system clipboard offers as text (HTML and plain), when the browser lets the page
  // read it; else the page's last copied text; else nothing.
  function clipboardOffer() {
    var kept = function () {
      return lastCopied === null ? {} : { 'text/plain': lastCopied };
    };
    var clipboard = global.navigator.clipboard;
    if (!clipboard || !clipboard.read)
      return Promise.resolve(kept());
    return clipboard.read().then(function (items) {
      var offer = {};
      var reads = [];
      (items.length ? items[0].types : []).forEach(function (type) {
        if (type === 'text/html' || type === 'text/plain') {
          reads.push(items[0].getType(type).then(function (blob) { return blob.text(); })
            .then(function (text) { offer[type] = text; }));
        }
      });
      return Promise.all(reads).then(function () { return offer; });
    }).catch(kept);
  }

  // Puts a made control in the element's place: the same id, class and style, the control's
  // members on the element, and the face inside.
  function mountControl(element, id) {
    var object = syncObject(id);
    var host = document.createElement('div');
    ['id', 'class', 'style', 'title', 'name'].forEach(function (name) {
      if (element.hasAttribute(name))
        host.setAttribute(name, element.getAttribute(name));
    });
    ['width', 'height'].forEach(function (name) {
      var value = element.getAttribute(name);
      if (value && !host.style[name])
        host.style[name] = /^[0-9]+$/.test(value) ? value + 'px' : value;
    });
    if (!host.style.width)
      host.style.width = '318px';
    if (!host.style.height)
      host.style.height = '240px';
    host.style.display = host.style.display || 'inline-block';
    var face = new GridFace(host, id, Number(object.columnCount));
    Object.defineProperty(host, 'itemCount', { get: function () { return object.itemCount; } });
    Object.defineProperty(host, 'columnCount',
      { get: function () { return object.columnCount; } });
    host.text = function (row, column) { return object.text(row, column); };
    // Copy(), Cut() and Paste() from script: the agent has no clipboard, so the page's own
    // is used. Copy and Cut write the system clipboard where the browser grants it
    // (navigator.clipboard) and always keep the text as the page's last copied text; Paste
    // reads the system clipboard where granted, else that last text, and returns a promise
    // that settles once the cells hold it.
    host.Copy = function () { clipboardWrite(face, false); };
    host.Cut = function () { clipboardWrite(face, true); };
    host.Paste = function () {
      face.endEdit(true);
      return clipboardOffer().then(function (offer) {
        face.paste(offer);
      });
    };
    // A member that changes cells by script shows its change.
    LIST_MEMBERS.forEach(function (name) {
      host[name] = function () {
        face.endEdit(true);
        try {
          return object[name].apply(null, arguments);
        } finally {
          face.refresh();
        }
      };
    });
    element.parentNode.replaceChild(host, element);
    face.start(Number(object.itemCount));
    return host;
  }

  var CLASSID = /^\s*clsid:\s*(\{?[0-9a-fA-F-]{36}\}?)\s*$/;

  function takeObject(element) {
    if (element.pellorTaken || !element.parentNode)
      return;
    element.pellorTaken = true;
    var match = CLASSID.exec(element.getAttribute('classid') || '');
    if (!match)
      return;
    var clsid = match[1].charAt(0) === '{' ? match[1] : '{' + match[1] + '}';
    var id;
    try {
      id = postSync('/controls', { clsid: clsid.toUpperCase() }).id;
    } catch (e) {
      // Not registered, not a control, not safe, or this origin refused: the element stays,
      // with its fallback content; the agent's log says why.
      if (global.console)
        global.console.warn('pellor.js: ' + clsid + ' not made: ' + e.message);
      return;
    }
    live.add(id);
    mountControl(element, id);
  }

  function takeObjects(root) {
    if (root.nodeType !== 1)
      return;
    if (root.tagName === 'OBJECT' && root.hasAttribute('classid'))
      takeObject(root);
    Array.prototype.forEach.call(root.querySelectorAll('object[classid]'), takeObject);
  }

  if (global.document && global.MutationObserver) {
    new MutationObserver(function (records) {
      records.forEach(function (record) {
        Array.prototype.forEach.call(record.addedNodes, takeObjects);
      });
    }).observe(global.document.documentElement, { childList: true, subtree: true });
    takeObjects(global.document.documentElement);
    global.document.addEventListener('DOMContentLoaded', function () {
      takeObjects(global.document.documentElement);
    });
  }
})(window);
