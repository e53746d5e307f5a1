#include "shell/gtk/page_script.h"

#include <cstdint>

#include "common/json_text.h"

namespace talvenoro::shell::gtk {
namespace {

// Natives are taken before any page script runs, so a page that wraps fetch or the message
// handler (analytics, polyfills) never sees the invoke key.
constexpr std::string_view kBridge = R"JS(
(function () {
  'use strict';
  if (window.__TALVENORO__) return;
  var KEY = @KEY@;
  // The document's origin as it starts, before any page script could run: messages carry it
  // so that the native side can tell an old document's call from the new one's.
  var ORIGIN = String(window.location.origin);
  var ROUTE = '@SCHEME@://localhost/';
  var fetchNative = window.fetch.bind(window);
  var HeadersNative = window.Headers;
  var parse = JSON.parse, stringify = JSON.stringify;
  var random = crypto.getRandomValues.bind(crypto);
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers['@CHANNEL@'];
  var postNative = channel ? channel.postMessage.bind(channel) : null;
  var pending = new Map();
  var useMessages = false;

  function callbackId() {
    var a = new Uint32Array(2);
    random(a);
    return (a[0] & 0x1fffff) * 4294967296 + a[1];
  }
  function isBytes(v) { return v instanceof ArrayBuffer || ArrayBuffer.isView(v); }
  function bytesOf(v) {
    return v instanceof ArrayBuffer ? new Uint8Array(v) : new Uint8Array(v.buffer, v.byteOffset, v.byteLength);
  }
  function base64(v) {
    var b = bytesOf(v), s = '';
    for (var i = 0; i < b.length; i += 32768) s += String.fromCharCode.apply(null, b.subarray(i, i + 32768));
    return btoa(s);
  }
  function viaMessage(cmd, body, ok, err) {
    if (!postNative) throw new Error('the native channel is not available');
    var m = {key: KEY, cmd: cmd, ok: ok, err: err, origin: ORIGIN};
    if (body.bytes) m.bytes = base64(body.bytes); else m.args = body.json;
    postNative(stringify(m));
  }
  function viaFetch(cmd, body, ok, err) {
    var headers = new HeadersNative();
    headers.set('Content-Type', body.bytes ? 'application/octet-stream' : 'application/json');
    headers.set('@KEYH@', KEY);
    headers.set('@CBH@', String(ok));
    headers.set('@ERRH@', String(err));
    return fetchNative(ROUTE + encodeURIComponent(cmd),
                       {method: 'POST', headers: headers, body: body.bytes ? body.bytes : body.json})
      .then(function (r) {
        var status = r.headers.get('@STATH@');
        if (status !== 'ok' && status !== 'error') throw new Error('no answer');
        return r.text().then(function (t) { return {ok: status === 'ok', value: parse(t)}; });
      });
  }
  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      var body;
      try {
        body = isBytes(args) ? {bytes: args} : {json: stringify(args === undefined ? {} : args)};
      } catch (e) {
        reject(String(e && e.message || e));
        return;
      }
      var ok = callbackId(), err = callbackId();
      function send() {
        pending.set(ok, {err: err, resolve: resolve, reject: reject});
        try { viaMessage(String(cmd), body, ok, err); }
        catch (e) { pending.delete(ok); reject(String(e && e.message || e)); }
      }
      if (useMessages) return send();
      viaFetch(String(cmd), body, ok, err).then(function (a) {
        if (a.ok) resolve(a.value); else reject(a.value);
      }, function () {
        // The private scheme is closed to this page (a content policy, say): messages from now on.
        useMessages = true;
        send();
      });
    });
  }
  function settle(ok, err, success, text) {
    var entry = pending.get(ok);
    if (!entry || entry.err !== err) return;
    pending.delete(ok);
    var value = parse(text);
    if (success) entry.resolve(value); else entry.reject(value);
  }
  var entry = {invoke: invoke, settle: settle};
  @EXPOSE@
  Object.defineProperty(window, '__TALVENORO__', {value: Object.freeze(entry), enumerable: false,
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
    if (startsDrag(e.target)) invoke('plugin:window|start_dragging').catch(function () {});
  }, true);
})();
)JS";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

std::string page_script(const std::string& invoke_key, bool expose_key) {
  std::string s(kBridge);
  replace_all(s, "@EXPOSE@", expose_key ? "entry.key = KEY;" : "");
  replace_all(s, "@SCHEME@", kIpcScheme);
  replace_all(s, "@CHANNEL@", kMessageChannel);
  replace_all(s, "@KEYH@", kKeyHeader);
  replace_all(s, "@CBH@", kCallbackHeader);
  replace_all(s, "@ERRH@", kErrorHeader);
  replace_all(s, "@STATH@", kStatusHeader);
  replace_all(s, "@DRAG@", kDragAttribute);
  // Last: the key is JSON text and can hold none of the markers above, but this keeps it so.
  replace_all(s, "@KEY@", to_json_text(Json(invoke_key)));
  return s;
}

std::string settle_script(uint64_t ok_id, uint64_t error_id, bool success, const std::string& json) {
  return "window.__TALVENORO__&&window.__TALVENORO__.settle(" + std::to_string(ok_id) + "," +
         std::to_string(error_id) + "," + (success ? "true" : "false") + "," +
         to_json_text(Json(json)) + ")";
}

}  // namespace talvenoro::shell::gtk
