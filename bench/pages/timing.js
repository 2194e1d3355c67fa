// What the bench pages share: the agent's script by the port in the page's query, the timing
// of ours beside a synchronous XHR to floor_http in turn, and the JSON result in #results.
var query = new URLSearchParams(location.search);
document.write('<script src="http://127.0.0.1:' + query.get('agent') + '/pellor.js"><\/script>');

function median(values) {
  values.sort(function (a, b) { return a - b; });
  var middle = values.length >> 1;
  return values.length % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Times ours() and floor_http's read `count` times each, in turn, after one of each first
// (connections and CORS preflights are not what is measured); check() runs after each round
// outside the timing. Returns the two medians (ms).
function timeInTurn(count, ours, check) {
  var floorUrl = 'http://127.0.0.1:' + query.get('floor') + '/objects/0/get';
  function floorRead() {
    var xhr = new XMLHttpRequest();
    xhr.open('POST', floorUrl, false);
    xhr.setRequestHeader('Content-Type', 'application/json');
    xhr.send(JSON.stringify({ member: 'orvresult' }));
    return JSON.parse(xhr.responseText).value;
  }
  var times = [], floor = [];
  ours();
  floorRead();
  for (var i = 0; i < count; ++i) {
    var t0 = performance.now();
    ours();
    var t1 = performance.now();
    floorRead();
    var t2 = performance.now();
    times.push(t1 - t0);
    floor.push(t2 - t1);
    if (check)
      check();
  }
  return { ours: median(times), floor: median(floor) };
}

// Writes what measure() returns, or its error, into #results.
function report(measure) {
  var out;
  try {
    out = measure();
    out.isolated = self.crossOriginIsolated; // microsecond timer when true
  } catch (e) {
    out = { error: String(e && e.message || e) };
  }
  document.getElementById('results').textContent = JSON.stringify(out);
}
