#include "shell/gtk/page_script.h"

#include <cstdint>

#include "common/json_text.h"
#include "common/url.h"

namespace talvenoro::shell::gtk {
namespace {

// Both halves speak through DOM events on the window. An event's detail crosses script
// worlds as it is only when it is a primitive, so each call and each answer is two texts, one
// event each, dispatched back to back: a JSON head, then the payload as it stands (JSON text,
// bytes one character each, or an answer's string value itself). Joined into one text, the
// megabytes of a chunk or a read would be copied once more on the other side.
constexpr std::string_view kCallEvent = "talvenoro-call";
constexpr std::string_view kCallBodyEvent = "talvenoro-call-body";
constexpr std::string_view kAnswerEvent = "talvenoro-answer";
constexpr std::string_view kAnswerBodyEvent = "talvenoro-answer-body";

// The page's world. It holds nothing worth stealing; the natives are still taken before any
// page script runs, so a page's polyfills (fetch, JSON, Headers) never bend its calls.
constexpr std::string_view kEntry = R"JS(
(function () {
  'use strict';
  var ORIGINS = @ORIGINS@;
  if (ORIGINS.indexOf(String(window.location.origin)) < 0 || window.__TALVENORO__) return;
  var CALL = '@CALL@', CALL_BODY = '@CALL_BODY@', ANSWER = '@ANSWER@', ANSWER_BODY = '@ANSWER_BODY@';
  var uncurry = Function.prototype.bind.bind(Function.prototype.call);
  function getter(proto, name) { return uncurry(Object.getOwnPropertyDescriptor(proto, name).get); }
  var apply = Reflect.apply, parse = JSON.parse, stringify = JSON.stringify;
  var fromCharCode = String.fromCharCode, isView = ArrayBuffer.isView;
  var PromiseNative = Promise, MapNative = Map, EventNative = CustomEvent, Bytes = Uint8Array;
  var mapGet = uncurry(Map.prototype.get), mapSet = uncurry(Map.prototype.set), mapDelete = uncurry(Map.prototype.delete);
  var dispatch = uncurry(EventTarget.prototype.dispatchEvent);
  var listen = uncurry(EventTarget.prototype.addEventListener);
  var detailOf = getter(CustomEvent.prototype, 'detail');
  var Typed = Object.getPrototypeOf(Uint8Array.prototype);
  var subarray = uncurry(Typed.subarray), typedLength = getter(Typed, 'byteLength');
  var typedBuffer = getter(Typed, 'buffer'), typedOffset = getter(Typed, 'byteOffset');
  var viewBuffer = getter(DataView.prototype, 'buffer'), viewOffset = getter(DataView.prototype, 'byteOffset');
  var viewLength = getter(DataView.prototype, 'byteLength'), bufferLength = getter(ArrayBuffer.prototype, 'byteLength');
  var pending = new MapNative();
  var next = 0;

  function isBuffer(v) { try { bufferLength(v); return true; } catch (e) { return false; } }
  function isTyped(v) { try { typedLength(v); return true; } catch (e) { return false; } }
  function isBytes(v) { return isBuffer(v) || isView(v); }
  // The bytes as a text of one character (0-255) each.
  function binary(v) {
    var b = isBuffer(v) ? new Bytes(v)
          : isTyped(v) ? new Bytes(typedBuffer(v), typedOffset(v), typedLength(v))
          : new Bytes(viewBuffer(v), viewOffset(v), viewLength(v));
    var s = '', n = typedLength(b);
    for (var i = 0; i < n; i += 32768) s += apply(fromCharCode, null, subarray(b, i, i + 32768));
    return s;
  }
  function invoke(cmd, args) {
    return new PromiseNative(function (resolve, reject) {
      var kind = 'json', payload;
      try {
        if (isBytes(args)) {
          kind = 'bytes';
          payload = binary(args);
        } else {
          payload = stringify(args === undefined ? {} : args);
        }
      } catch (e) {
        reject(String(e && e.message || e));
        return;
      }
      // A function or a symbol has no JSON text: the call goes with none, as an empty body
      // does, and is answered with the argument error.
      if (typeof payload !== 'string') payload = '';
      var n = ++next;
      mapSet(pending, n, {resolve: resolve, reject: reject});
      dispatch(window, new EventNative(CALL, {detail: stringify({n: n, cmd: String(cmd), kind: kind})}));
      dispatch(window, new EventNative(CALL_BODY, {detail: payload}));
    });
  }
  // The head of the answer whose payload comes next.
  var answering = null;
  listen(window, ANSWER, function (e) {
    var d = detailOf(e);
    answering = null;
    if (typeof d === 'string') answering = parse(d);
  });
  listen(window, ANSWER_BODY, function (e) {
    var head = answering, d = detailOf(e);
    answering = null;
    if (!head || typeof d !== 'string') return;
    var entry = mapGet(pending, head.n);
    if (!entry) return;
    mapDelete(pending, head.n);
    // A string answer may come as its value, with no JSON text to read.
    var value = head.value === true ? d : parse(d);
    if (head.ok === true) entry.resolve(value); else entry.reject(value);
  });
  var entry = {invoke: invoke};
  @EXPOSE@
  Object.defineProperty(window, '__TALVENORO__', {value: Object.freeze(entry), enumerable: false,
                                                   writable: false, configurable: false});
})();
)JS";

// The bridge world: only this script runs here, so its natives are its own.
constexpr std::string_view kBridge = R"JS(
(function () {
  'use strict';
  var ORIGINS = @ORIGINS@;
  if (ORIGINS.indexOf(String(window.location.origin)) < 0 || window.__TALVENORO__) return;
  var KEY = @KEY@;
  var CALL = '@CALL@', CALL_BODY = '@CALL_BODY@', ANSWER = '@ANSWER@', ANSWER_BODY = '@ANSWER_BODY@';
  var ROUTE = '@SCHEME@://localhost/';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers['@CHANNEL@'];
  var pending = new Map();
  var useMessages = false;

  function callbackId() {
    var a = new Uint32Array(2);
    crypto.getRandomValues(a);
    return (a[0] & 0x1fffff) * 4294967296 + a[1];
  }
  function bytesOf(text) {
    var b = new Uint8Array(text.length);
    for (var i = 0; i < text.length; i++) b[i] = text.charCodeAt(i);
    return b;
  }
  function failure(e) { return JSON.stringify(String(e && e.message || e)); }
  function viaMessage(call, ok, err) {
    if (!channel) throw new Error('the native channel is not available');
    var m = {key: KEY, cmd: call.cmd, ok: ok, err: err};
    if (call.kind === 'bytes') m.bytes = btoa(call.payload); else m.args = call.payload;
    channel.postMessage(JSON.stringify(m));
  }
  function viaFetch(call, ok, err) {
    var bytes = call.kind === 'bytes';
    var headers = new Headers();
    headers.set('Content-Type', bytes ? 'application/octet-stream' : 'application/json');
    headers.set('@KEYH@', KEY);
    headers.set('@CBH@', String(ok));
    headers.set('@ERRH@', String(err));
    // Exact for bytes and for text of ASCII only (base64 in JSON); longer text in UTF-8 is
    // longer, which the intake only regrows for.
    headers.set('@LENH@', String(call.payload.length));
    return fetch(ROUTE + encodeURIComponent(call.cmd),
                 {method: 'POST', headers: headers, body: bytes ? bytesOf(call.payload) : call.payload})
      .then(function (r) {
        var status = r.headers.get('@STATH@');
        if (status === '@SCRIPTED@') return null;
        if (status !== 'ok' && status !== 'error') throw new Error('no answer');
        return r.text().then(function (t) { return {ok: status === 'ok', text: t}; });
      });
  }
  // done(success, text, value) once the call is answered: by the POST's reply, or (a large
  // answer, or one over messages) by the shell's settling script, whichever comes first.
  // text is the answer's JSON text, or with value true the string the answer is.
  function send(call, done) {
    var ok = callbackId(), err = callbackId();
    var entry = {err: err, done: done};
    pending.set(ok, entry);
    function open() { return pending.get(ok) === entry; }
    function viaMessages() {
      try { viaMessage(call, ok, err); }
      catch (e) { pending.delete(ok); done(false, failure(e)); }
    }
    if (useMessages) return viaMessages();
    viaFetch(call, ok, err).then(function (a) {
      // null: the answer comes by script.
      if (a === null || !open()) return;
      pending.delete(ok);
      done(a.ok, a.text);
    }, function () {
      if (!open()) return;
      // The private scheme is closed to this page: messages from now on.
      useMessages = true;
      viaMessages();
    });
  }
  function settle(ok, err, success, text, value) {
    var entry = pending.get(ok);
    if (!entry || entry.err !== err) return;
    pending.delete(ok);
    entry.done(success, text, value === true);
  }
  // The head of the call whose payload comes next.
  var calling = null;
  window.addEventListener(CALL, function (e) {
    var d = e.detail, head = null;
    calling = null;
    try { head = typeof d === 'string' ? JSON.parse(d) : null; } catch (x) { return; }
    if (!head || typeof head.n !== 'number' || typeof head.cmd !== 'string' ||
        (head.kind !== 'json' && head.kind !== 'bytes')) return;
    calling = head;
  });
  window.addEventListener(CALL_BODY, function (e) {
    var head = calling, d = e.detail;
    calling = null;
    if (!head || typeof d !== 'string') return;
    var n = head.n;
    send({cmd: head.cmd, kind: head.kind, payload: d}, function (success, text, value) {
      window.dispatchEvent(new CustomEvent(ANSWER, {detail: JSON.stringify({n: n, ok: success, value: !!value})}));
      window.dispatchEvent(new CustomEvent(ANSWER_BODY, {detail: text}));
    });
  });
  Object.defineProperty(window, '__TALVENORO__', {value: Object.freeze({settle: settle}), enumerable: false,
                                                   writable: false, configurable: false});

  var DRAG = '@DRAG@';
  var INTERACTIVE = 'a[href],area[href],button,input,select,textarea,label,summary,iframe,' +
      '[contenteditable]:not([contenteditable="false"]),[tabindex]:not([tabindex="-1"]),' +
      '[role=button],[role=link],[role=checkbox],[role=radio],[role=switch],[role=tab],' +
      '[role=menuitem],[role=menuitemcheckbox],[role=menuitemradio],[role=option],' +
      '[role=textbox],[role=searchbox],[role=combobox],[role=slider],[role=spinbutton]';
  function startsDrag(target) {
    for (var el = target; el && el.nodeType === 1; el = el.parentElement) {
      var mark = el.getAttribute(DRAG);
      if (mark === 'false') return false;
      if (mark === 'deep') return true;
      if (mark !== null) {
        if (el === target) return true;
        continue;
      }
      if (el.matches(INTERACTIVE)) return false;
    }
    return false;
  }
  document.addEventListener('mousedown', function (e) {
    if (e.button !== 0 || e.detail > 1) return;
    if (startsDrag(e.target)) send({cmd: 'plugin:window|start_dragging', kind: 'json', payload: '{}'}, function () {});
  }, true);
})();
)JS";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

std::string origins_literal(const std::vector<std::string>& origins) {
  Json list = Json::array();
  for (const auto& o : origins) list.push_back(o);
  return to_json_text(list);
}

// The markers both scripts share; the key goes in last, by the caller.
void fill_common(std::string& s, const std::vector<std::string>& origins) {
  replace_all(s, "@CALL_BODY@", kCallBodyEvent);
  replace_all(s, "@CALL@", kCallEvent);
  replace_all(s, "@ANSWER_BODY@", kAnswerBodyEvent);
  replace_all(s, "@ANSWER@", kAnswerEvent);
  replace_all(s, "@SCHEME@", kIpcScheme);
  replace_all(s, "@CHANNEL@", kMessageChannel);
  replace_all(s, "@KEYH@", kKeyHeader);
  replace_all(s, "@CBH@", kCallbackHeader);
  replace_all(s, "@ERRH@", kErrorHeader);
  replace_all(s, "@STATH@", kStatusHeader);
  replace_all(s, "@LENH@", kLengthHeader);
  replace_all(s, "@SCRIPTED@", kScriptedStatus);
  replace_all(s, "@DRAG@", kDragAttribute);
  replace_all(s, "@ORIGINS@", origins_literal(origins));
}

}  // namespace

std::string page_script(const std::vector<std::string>& origins, const std::string& invoke_key, bool expose_key) {
  std::string s(kEntry);
  replace_all(s, "@EXPOSE@", expose_key ? "entry.key = @KEY@;" : "");
  fill_common(s, origins);
  // Last: JSON text holds none of the markers above, but this keeps it so.
  replace_all(s, "@KEY@", to_json_text(Json(invoke_key)));
  return s;
}

std::string bridge_script(const std::vector<std::string>& origins, const std::string& invoke_key) {
  std::string s(kBridge);
  fill_common(s, origins);
  replace_all(s, "@KEY@", to_json_text(Json(invoke_key)));
  return s;
}

std::vector<std::string> script_patterns(const std::vector<std::string>& origins) {
  std::vector<std::string> out;
  for (const auto& o : origins) {
    auto url = parse_url(o + "/");
    if (!url || url->opaque || url->host.empty()) continue;
    std::string pattern = url->scheme + "://" + url->host + "/*";
    bool seen = false;
    for (const auto& p : out) seen = seen || p == pattern;
    if (!seen) out.push_back(std::move(pattern));
  }
  return out;
}

std::string settle_function(uint64_t ok_id, uint64_t error_id, bool success, bool value) {
  return "window.__TALVENORO__&&window.__TALVENORO__.settle(" + std::to_string(ok_id) + "," + std::to_string(error_id) +
         "," + (success ? "true" : "false") + ",text" + (value ? ",true)" : ")");
}

std::string settle_script(uint64_t ok_id, uint64_t error_id, bool success, const std::string& json) {
  std::string s = "window.__TALVENORO__&&window.__TALVENORO__.settle(" + std::to_string(ok_id) + "," +
                  std::to_string(error_id) + "," + (success ? "true" : "false") + ",";
  // A read's answer is megabytes of base64 between quotes: printable ASCII needs only its
  // quotes and backslashes escaped, in one plain pass instead of the general escaper's.
  unsigned other = 0;
  size_t escapes = 0;
  for (char c : json) {
    const auto u = static_cast<unsigned char>(c);
    other |= static_cast<unsigned>(u < 0x20 || u > 0x7e);
    escapes += static_cast<size_t>(u == '"' || u == '\\');
  }
  if (other != 0) return s + to_json_text(Json(json)) + ")";
  const size_t head = s.size();
  s.resize(head + json.size() + escapes + 3);
  char* out = s.data() + head;
  *out++ = '"';
  for (char c : json) {
    if (c == '"' || c == '\\') *out++ = '\\';
    *out++ = c;
  }
  *out++ = '"';
  *out = ')';
  return s;
}

}  // namespace talvenoro::shell::gtk
