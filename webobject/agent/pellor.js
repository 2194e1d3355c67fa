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
//
// The agent's address is the one this script was loaded from. Objects live in the agent until
// the page hides (a release beacon) or stay unused past the agent's idle limit.
(function (global) {
  'use strict';

  var script = global.document && global.document.currentScript;
  var agent = new URL(script && script.src ? script.src : '/pellor.js', global.location.href).origin;

  var DISP_E_MEMBERNOTFOUND = -2147352573; // 0x80020003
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
  // is not a property (a method) comes back as a function that calls it.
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
          if (e.number !== DISP_E_MEMBERNOTFOUND)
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
})(window);
