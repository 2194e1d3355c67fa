// Shared by the example pages: loads the agent's /pellor.js, fills forms from the address,
// and shows each member's results to the person and (as JSON) to a test.
//
//   page.html?agent=PORT         the agent's port on 127.0.0.1 (default 47080)
//   page.html?run=a,b&name=value  fill the form fields by name, then run the page's steps a, b
//
// Results go to #results (a table for people) and #results-data (the same as JSON);
// #results carries data-state="running", "done" or "failed".
(function () {
  'use strict';

  var params = new URLSearchParams(location.search);
  var agentPort = params.get('agent') || '47080';

  // Links between the pages keep the agent's port.
  document.addEventListener('DOMContentLoaded', function () {
    if (!params.has('agent'))
      return;
    document.querySelectorAll('nav a, a[data-page]').forEach(function (a) {
      a.href = a.getAttribute('href') + '?agent=' + encodeURIComponent(agentPort);
    });
  });

  window.PellorPage = {
    params: params,

    // Loads /pellor.js from the agent, then calls ready (or shows why it could not).
    start: function (ready) {
      var script = document.createElement('script');
      script.src = 'http://127.0.0.1:' + agentPort + '/pellor.js';
      script.onload = function () {
        PellorPage.fillForms();
        document.querySelectorAll('[data-agent]').forEach(function (el) {
          el.textContent = PellorAgent.address;
        });
        ready();
      };
      script.onerror = function () {
        PellorPage.fail('The Pellor agent is not running on port ' + agentPort + '.');
      };
      document.head.appendChild(script);
    },

    // Every form field whose name appears in the address takes that value.
    fillForms: function () {
      params.forEach(function (value, name) {
        document.querySelectorAll('[name="' + CSS.escape(name) + '"]').forEach(function (el) {
          if (el.type === 'checkbox')
            el.checked = value === 'true' || value === '1';
          else
            el.value = value;
        });
      });
    },

    // The steps named by ?run=, in order.
    steps: function () {
      var run = params.get('run');
      return run ? run.split(',') : [];
    },

    value: function (form, name) {
      var el = form.elements[name];
      if (!el)
        return '';
      if (el.type === 'checkbox')
        return el.checked ? 'true' : 'false';
      return el.value;
    },

    // Credentials from the shared fieldset (id "credentials").
    credentials: function () {
      var form = document.getElementById('credentials');
      return ['spid', 'enid', 'enpass', 'authstring', 'authindex'].map(function (name) {
        return PellorPage.value(form, name);
      });
    },

    // One step's results: a table row group for people, and the JSON for tests.
    record: function (step, values) {
      var data = document.getElementById('results-data');
      var all = data.textContent ? JSON.parse(data.textContent) : {};
      all[step] = values;
      data.textContent = JSON.stringify(all);

      var placeholder = document.getElementById('nothing-yet');
      if (placeholder)
        placeholder.remove();
      var table = document.getElementById('results');
      var body = document.createElement('tbody');
      var head = document.createElement('tr');
      var th = document.createElement('th');
      th.colSpan = 2;
      th.textContent = step;
      head.appendChild(th);
      body.appendChild(head);
      Object.keys(values).forEach(function (key) {
        var tr = document.createElement('tr');
        var k = document.createElement('td');
        var v = document.createElement('td');
        k.textContent = key;
        v.textContent = values[key] === '' ? '(empty)' : String(values[key]);
        v.dataset.key = key;
        if (key === 'orvresult' && values[key] !== '0' && values[key] !== '')
          v.className = 'bad';
        if (key === 'orvresult' && values[key] === '0')
          v.className = 'good';
        tr.appendChild(k);
        tr.appendChild(v);
        body.appendChild(tr);
      });
      table.appendChild(body);
    },

    // Reads properties of obj into an object: { name: value }.
    read: function (obj, names) {
      var out = {};
      names.forEach(function (name) {
        out[name] = obj[name];
      });
      return out;
    },

    // Runs fn, recording its results under step; a thrown error is recorded too.
    attempt: function (step, fn) {
      var results = document.getElementById('results');
      results.dataset.state = 'running';
      try {
        PellorPage.record(step, fn());
        results.dataset.state = 'done';
        return true;
      } catch (e) {
        PellorPage.record(step, { error: e.message, number: e.hresult || '' });
        results.dataset.state = 'failed';
        return false;
      }
    },

    // Types texts into a grid made by pellor.js, one per row downwards from (row, col), through
    // the DOM events a user's mouse and keys send (the grid's DOM contract): a click selects the
    // cell, a printable key opens the editor with it, the rest goes into the editor, and Enter
    // stores and moves down one row.
    typeIntoGrid: function (grid, row, col, texts) {
      var fire = function (el, type, init) {
        init = Object.assign({ bubbles: true, cancelable: true }, init);
        el.dispatchEvent(type === 'keydown' ? new KeyboardEvent(type, init)
                                             : new MouseEvent(type, init));
      };
      var cell = grid.querySelector('[data-row="' + row + '"][data-col="' + col + '"]');
      if (!cell)
        throw new Error('the grid shows no cell ' + row + ',' + col);
      ['mousedown', 'mouseup', 'click'].forEach(function (type) { fire(cell, type); });
      texts.forEach(function (text) {
        fire(grid, 'keydown', { key: text.charAt(0) });
        var editor = grid.querySelector('input');
        if (!editor)
          throw new Error('typing did not open the grid\'s editor');
        editor.value = text;
        fire(editor, 'keydown', { key: 'Enter' });
      });
    },

    fail: function (message) {
      var results = document.getElementById('results');
      results.dataset.state = 'failed';
      PellorPage.record('page', { error: message });
    }
  };
})();
