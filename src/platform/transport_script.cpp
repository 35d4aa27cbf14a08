#include "platform/transport_script.hpp"

#include "util/json.hpp"

namespace platform {
namespace {

// Everything the script relies on is taken before any of the page's code runs: the page can
// replace what it finds on prototypes later, never these. The mark goes into no object the
// page can see or intercept: only into a request's own header list, next to a body that the
// script made itself from the page's body, as plain bytes.
constexpr char kScript[] = R"JS(
(function (mark) {
  "use strict";
  var apply = Reflect.apply;
  var create = Object.create;
  var getter = function (proto, name) {
    return Object.getOwnPropertyDescriptor(proto, name).get;
  };
  var NativePromise = Promise;
  var reject = Promise.reject;
  var then = Promise.prototype.then;
  var nativeFetch = window.fetch;
  var NativeRequest = window.Request;
  var NativeResponse = window.Response;
  var NativeHeaders = window.Headers;
  var NativeURL = window.URL;
  var NativeFormData = window.FormData;
  var Bytes = Uint8Array;
  var isView = ArrayBuffer.isView;
  var bufferLength = getter(ArrayBuffer.prototype, "byteLength");
  var paramsText = URLSearchParams.prototype.toString;
  var requestUrl = getter(NativeRequest.prototype, "url");
  var requestMethod = getter(NativeRequest.prototype, "method");
  var requestHeaders = getter(NativeRequest.prototype, "headers");
  var requestSignal = getter(NativeRequest.prototype, "signal");
  var requestBytes = NativeRequest.prototype.arrayBuffer;
  var responseBytes = NativeResponse.prototype.arrayBuffer;
  var responseHeaders = getter(NativeResponse.prototype, "headers");
  var headersGet = NativeHeaders.prototype.get;
  var headersHas = NativeHeaders.prototype.has;
  var headersEntries = NativeHeaders.prototype.entries;
  var nextEntry = Object.getPrototypeOf(apply(headersEntries, new NativeHeaders(), [])).next;
  var arrayKind = getter(Object.getPrototypeOf(Uint8Array.prototype), Symbol.toStringTag);
  var nativeBeacon = navigator.sendBeacon;
  var urlProtocol = getter(NativeURL.prototype, "protocol");
  var urlHref = getter(NativeURL.prototype, "href");
  var NativeWeakMap = WeakMap;
  var mapGet = WeakMap.prototype.get;
  var mapSet = WeakMap.prototype.set;
  var MARK = "x-quillowind-transport";

  function fail(error) {
    return apply(reject, NativePromise, [error]);
  }
  function after(promise, next) {
    return apply(then, promise, [next]);
  }
  // The absolute address of a call, worked out once: an address object can give another text
  // each time it is asked.
  function address(input) {
    try {
      return { href: apply(requestUrl, input, []), request: true };
    } catch (e) {
      return { href: String(input), request: false };
    }
  }
  function resolved(href) {
    try {
      var url = new NativeURL(href, location.href);
      return { href: apply(urlHref, url, []), transport: apply(urlProtocol, url, []) === "ipc:" };
    } catch (e) {
      return { href: href, transport: false };
    }
  }
  // A header list of our own: [name, value, name, value, ...] in an object with no prototype.
  function headerList(headers) {
    var list = create(null);
    var count = 0;
    var entries = apply(headersEntries, headers, []);
    for (;;) {
      var step = apply(nextEntry, entries, []);
      if (step.done) break;
      list[count++] = "" + step.value[0];
      list[count++] = "" + step.value[1];
    }
    list.count = count;
    return list;
  }
  // The only place the mark is used.
  function sendMarked(href, method, list, bytes, signal) {
    var init = create(null);
    init.method = method;
    // A text is bytes as it stands; anything else is copied into bytes of our own making.
    if (method !== "GET" && method !== "HEAD")
      init.body = typeof bytes === "string" ? bytes : new Bytes(bytes);
    var headers = create(null);
    for (var i = 0; i < list.count; i += 2) headers[list[i]] = list[i + 1];
    headers[MARK] = mark;
    init.headers = headers;
    if (signal) init.signal = signal;
    return apply(nativeFetch, window, [href, init]);
  }

  // FormData by hand: WebKit cannot read back a form that holds a file from a Request or a
  // Response.
  function formBytes(form) {
    var boundary = "----QuillowindForm" + Math.random().toString(16).slice(2);
    var encoder = new TextEncoder();
    var entries = [];
    form.forEach(function (value, name) {
      entries.push([name, value]);
    });
    var quote = function (text) {
      return String(text).replace(/"/g, "%22").replace(/[\r\n]/g, " ");
    };
    return Promise.all(
      entries.map(function (entry) {
        return typeof entry[1] === "string" ? entry[1] : entry[1].arrayBuffer();
      })
    ).then(function (values) {
      var chunks = [];
      values.forEach(function (value, i) {
        var head = "--" + boundary + '\r\nContent-Disposition: form-data; name="' +
          quote(entries[i][0]) + '"';
        if (typeof value === "string") {
          chunks.push(encoder.encode(head + "\r\n\r\n" + value + "\r\n"));
          return;
        }
        var file = entries[i][1];
        chunks.push(encoder.encode(head + '; filename="' + quote(file.name || "blob") +
          '"\r\nContent-Type: ' + (file.type || "application/octet-stream") + "\r\n\r\n"));
        chunks.push(new Uint8Array(value), encoder.encode("\r\n"));
      });
      chunks.push(encoder.encode("--" + boundary + "--\r\n"));
      var size = chunks.reduce(function (sum, chunk) { return sum + chunk.length; }, 0);
      var bytes = new Uint8Array(size);
      var at = 0;
      chunks.forEach(function (chunk) {
        bytes.set(chunk, at);
        at += chunk.length;
      });
      return { bytes: bytes.buffer, type: "multipart/form-data; boundary=" + boundary };
    });
  }
  // Any other body becomes bytes the way a response would read it, with its own type.
  function toBytes(body) {
    if (body instanceof NativeFormData) return formBytes(body);
    var response = new NativeResponse(body);
    var type = apply(headersGet, apply(responseHeaders, response, []), ["Content-Type"]);
    return after(apply(responseBytes, response, []), function (bytes) {
      return { bytes: bytes, type: type };
    });
  }

  var transportFetch = function fetch(input, init) {
    var target, where;
    try {
      target = address(input);
      where = resolved(target.href);
      if (!where.transport)
        return apply(nativeFetch, this, [target.request ? input : target.href, init]);
      var form = !target.request && init ? init.body : undefined;
      if (form instanceof NativeFormData) {
        var shape = new NativeRequest(where.href, {
          method: init.method,
          headers: init.headers,
          signal: init.signal,
        });
        return after(formBytes(form), function (converted) {
          var headers = apply(requestHeaders, shape, []);
          var list = headerList(headers);
          if (!apply(headersHas, headers, ["Content-Type"])) {
            list[list.count] = "content-type";
            list[list.count + 1] = "" + converted.type;
            list.count += 2;
          }
          return sendMarked(apply(requestUrl, shape, []), apply(requestMethod, shape, []), list,
                            converted.bytes, apply(requestSignal, shape, []));
        });
      }
      // The bridge's bodies, a text or a byte array, go as they are: no copy through a Request.
      if (!target.request && (typeof form === "string" || apply(arrayKind, form, []) === "Uint8Array")) {
        var plain = new NativeRequest(where.href, {
          method: init.method,
          headers: init.headers,
          signal: init.signal,
        });
        var given = apply(requestHeaders, plain, []);
        var fields = headerList(given);
        if (typeof form === "string" && !apply(headersHas, given, ["Content-Type"])) {
          fields[fields.count] = "content-type";
          fields[fields.count + 1] = "text/plain;charset=UTF-8";
          fields.count += 2;
        }
        return sendMarked(apply(requestUrl, plain, []), apply(requestMethod, plain, []), fields,
                          form, apply(requestSignal, plain, []));
      }
      // A Request reads any body the way fetch would, its Content-Type included.
      var request = new NativeRequest(target.request ? input : where.href, init);
    } catch (error) {
      return fail(error);
    }
    return after(apply(requestBytes, request, []), function (bytes) {
      return sendMarked(apply(requestUrl, request, []), apply(requestMethod, request, []),
                        headerList(apply(requestHeaders, request, [])), bytes,
                        apply(requestSignal, request, []));
    });
  };

  // Bodies XMLHttpRequest sends as they are, checked by what they are rather than by what
  // they say they are.
  function plainBody(body) {
    if (body === undefined || body === null || typeof body === "string") return true;
    if (isView(body)) return true;
    try {
      apply(bufferLength, body, []);
      return true;
    } catch (e) {}
    try {
      apply(paramsText, body, []);
      return true;
    } catch (e) {}
    return false;
  }
  window.fetch = transportFetch;

  // A beacon cannot carry the mark: one to the transport goes as a marked call instead.
  if (nativeBeacon) {
    navigator.sendBeacon = function sendBeacon(url, data) {
      var where = resolved(String(url));
      if (!where.transport) return apply(nativeBeacon, navigator, [where.href, data]);
      var call = create(null);
      call.method = "POST";
      if (data !== undefined && data !== null) call.body = data;
      apply(then, apply(transportFetch, window, [where.href, call]), [undefined, function () {}]);
      return true;
    };
  }
  var xhr = window.XMLHttpRequest && window.XMLHttpRequest.prototype;
  if (xhr) {
    var open = xhr.open;
    var send = xhr.send;
    var setHeader = xhr.setRequestHeader;
    var targets = new NativeWeakMap();
    xhr.open = function open_(method, url) {
      var where = resolved(String(url));
      var args = [method, where.href];
      for (var i = 2; i < arguments.length; i++) args[i] = arguments[i];
      var result = apply(open, this, args);
      var target = create(null);
      target.transport = where.transport;
      target.async = arguments.length < 3 || !!arguments[2];
      apply(mapSet, targets, [this, target]);
      return result;
    };
    xhr.send = function send_(body) {
      var request = this;
      var target = apply(mapGet, targets, [request]);
      if (!target || !target.transport) return apply(send, request, arguments);
      if (plainBody(body)) {
        apply(setHeader, request, [MARK, mark]);
        return apply(send, request, [body]);
      }
      if (!target.async)
        throw new DOMException("a synchronous call cannot send this body", "NotSupportedError");
      after(toBytes(body), function (converted) {
        // Opened again meanwhile: that is another request, which this body is not for.
        if (apply(mapGet, targets, [request]) !== target) return;
        if (converted.type) apply(setHeader, request, ["Content-Type", "" + converted.type]);
        apply(setHeader, request, [MARK, mark]);
        apply(send, request, [new Bytes(converted.bytes)]);
      });
    };
  }
})
)JS";

}  // namespace

std::string transport_script(std::string_view mark) {
  // As JSON: a JSON text is a JavaScript literal.
  return std::string(kScript) + "(" + util::json::to_text(util::json::Json(std::string(mark))) +
         ");\n";
}

}  // namespace platform
