/*
 * Builds the script that wraps the page's fetch and sendBeacon. Each call whose address resolves
 * to the ipc: scheme goes out through the captured fetch with a fresh init: its body is copied
 * into the script's own bytes, and a header carries the mark followed by that byte count. Calls to
 * other addresses pass to the captured fetch or beacon unchanged. A form body is written out by
 * hand as multipart with a random boundary once every file's bytes have arrived. A text or
 * byte-array body given with a plain address goes as it is, and any other body is first read
 * through a Request.
 */
#include "platform/transport_script.hpp"

#include "util/json.hpp"

namespace platform {
namespace {

// Everything the script relies on is taken before any of the page's code runs: the page can
// replace what it finds on prototypes and globals later, never these. Once the page's code has
// run, the script calls nothing it did not take here, and walks lists by index rather than by
// iterator.
//
// The mark goes into no object the page can see or intercept: only into a fresh init for the
// captured fetch, in one step with a body that the script copied into bytes of its own making,
// and with that body's length. XMLHttpRequest is left alone: the page holds its request from
// open to send and after, and an engine that skips a send leaves the page a request to send
// its own body on. Its calls go without the mark, and the shell refuses their bodies unread.
constexpr char kScript[] = R"JS(
(function (mark) {
  "use strict";
  var apply = Reflect.apply;
  var create = Object.create;
  var define = Reflect.defineProperty;
  var getPrototypeOf = Object.getPrototypeOf;
  var getter = function (proto, name) {
    return Object.getOwnPropertyDescriptor(proto, name).get;
  };
  var NativePromise = Promise;
  var reject = Promise.reject;
  var then = Promise.prototype.then;
  var nativeFetch = window.fetch;
  var NativeRequest = window.Request;
  var NativeHeaders = window.Headers;
  var NativeURL = window.URL;
  var NativeFormData = window.FormData;
  var Bytes = Uint8Array;
  var typedArray = getPrototypeOf(Uint8Array.prototype);
  var arrayKind = getter(typedArray, Symbol.toStringTag);
  var typedLength = getter(typedArray, "byteLength");
  var typedSet = typedArray.set;
  var bufferLength = getter(ArrayBuffer.prototype, "byteLength");
  var encoder = new TextEncoder();
  var encode = TextEncoder.prototype.encode;
  var blobBytes = Blob.prototype.arrayBuffer;
  var blobType = getter(Blob.prototype, "type");
  var fileName = getter(File.prototype, "name");
  var randomFill = Crypto.prototype.getRandomValues;
  var randomSource = crypto;
  var requestUrl = getter(NativeRequest.prototype, "url");
  var requestMethod = getter(NativeRequest.prototype, "method");
  var requestHeaders = getter(NativeRequest.prototype, "headers");
  var requestSignal = getter(NativeRequest.prototype, "signal");
  var requestBytes = NativeRequest.prototype.arrayBuffer;
  var headersHas = NativeHeaders.prototype.has;
  var headersEntries = NativeHeaders.prototype.entries;
  var nextEntry = getPrototypeOf(apply(headersEntries, new NativeHeaders(), [])).next;
  var formEntries = NativeFormData.prototype.entries;
  var nextField = getPrototypeOf(apply(formEntries, new NativeFormData(), [])).next;
  var nativeBeacon = navigator.sendBeacon;
  var urlProtocol = getter(NativeURL.prototype, "protocol");
  var urlHref = getter(NativeURL.prototype, "href");
  var MARK = "x-quillowind-transport";
  var HEX = "0123456789abcdef";

  function fail(error) {
    return apply(reject, NativePromise, [error]);
  }
  // A reaction on a promise that asks the page nothing: with a constructor of its own that is
  // undefined, `then` makes its next promise without looking up the page's Promise.
  function after(promise, next, failed) {
    var own = create(null);
    own.value = undefined;
    define(promise, "constructor", own);
    return apply(then, promise, [next, failed]);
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
  function addHeader(list, name, value) {
    list[list.count] = name;
    list[list.count + 1] = value;
    list.count += 2;
  }
  // A copy, in bytes that only this script holds, of a text, a byte array or a buffer; anything
  // else is refused.
  function ownBytes(body) {
    if (typeof body === "string") return apply(encode, encoder, [body]);
    var view = apply(arrayKind, body, []) === "Uint8Array" ? body : undefined;
    if (view === undefined) {
      apply(bufferLength, body, []);
      view = new Bytes(body);
    }
    var copy = new Bytes(apply(typedLength, view, []));
    apply(typedSet, copy, [view]);
    return copy;
  }
  // The only place the mark is used: it declares the length of the body it goes with.
  function sendMarked(href, method, list, body, signal) {
    var init = create(null);
    init.method = method;
    var length = 0;
    if (method !== "GET" && method !== "HEAD") {
      init.body = ownBytes(body);
      length = apply(typedLength, init.body, []);
    }
    var headers = create(null);
    for (var i = 0; i < list.count; i += 2) headers[list[i]] = list[i + 1];
    headers[MARK] = mark + " " + length;
    init.headers = headers;
    if (signal) init.signal = signal;
    return apply(nativeFetch, window, [href, init]);
  }

  // A form's fields, or undefined for anything that is not a form.
  function formFields(body) {
    var fields;
    try {
      fields = apply(formEntries, body, []);
    } catch (e) {
      return undefined;
    }
    var list = create(null);
    var count = 0;
    for (;;) {
      var step = apply(nextField, fields, []);
      if (step.done) break;
      var field = create(null);
      field.name = "" + step.value[0];
      field.value = step.value[1];
      list[count++] = field;
    }
    list.count = count;
    return list;
  }
  function quote(text) {
    var out = "";
    for (var i = 0; i < text.length; i++) {
      var c = text[i];
      out += c === '"' ? "%22" : c === "\r" || c === "\n" ? " " : c;
    }
    return out;
  }
  // A form by hand: WebKit cannot read back a form that holds a file from a Request or a
  // Response. Resolves with { bytes, type } in an object with no prototype.
  function formBytes(fields) {
    return new NativePromise(function (resolve, failed) {
      var random = new Bytes(12);
      apply(randomFill, randomSource, [random]);
      var boundary = "----QuillowindForm";
      for (var r = 0; r < 12; r++) boundary += HEX[random[r] >> 4] + HEX[random[r] & 15];
      var chunks = create(null);
      var count = 0;
      var pending = 1;
      function done() {
        if (--pending !== 0) return;
        chunks[count++] = apply(encode, encoder, ["--" + boundary + "--\r\n"]);
        var size = 0;
        for (var i = 0; i < count; i++) size += apply(typedLength, chunks[i], []);
        var bytes = new Bytes(size);
        var at = 0;
        for (var j = 0; j < count; j++) {
          apply(typedSet, bytes, [chunks[j], at]);
          at += apply(typedLength, chunks[j], []);
        }
        var converted = create(null);
        converted.bytes = bytes;
        converted.type = "multipart/form-data; boundary=" + boundary;
        resolve(converted);
      }
      for (var k = 0; k < fields.count; k++) {
        var field = fields[k];
        var head = "--" + boundary + '\r\nContent-Disposition: form-data; name="' +
          quote(field.name) + '"';
        if (typeof field.value === "string") {
          chunks[count++] = apply(encode, encoder, [head + "\r\n\r\n" + field.value + "\r\n"]);
          continue;
        }
        var type = apply(blobType, field.value, []);
        chunks[count++] = apply(encode, encoder, [head + '; filename="' +
          quote(apply(fileName, field.value, []) || "blob") + '"\r\nContent-Type: ' +
          (type || "application/octet-stream") + "\r\n\r\n"]);
        // The file's bytes take its place when they arrive; its line end follows them.
        var slot = count++;
        chunks[count++] = apply(encode, encoder, ["\r\n"]);
        pending++;
        after(apply(blobBytes, field.value, []), (function (at) {
          return function (buffer) {
            try {
              chunks[at] = ownBytes(buffer);
            } catch (error) {
              failed(error);
              return;
            }
            done();
          };
        })(slot), failed);
      }
      done();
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
      var fields = formFields(form);
      if (fields !== undefined) {
        var shapeInit = create(null);
        shapeInit.method = init.method;
        shapeInit.headers = init.headers;
        shapeInit.signal = init.signal;
        var shape = new NativeRequest(where.href, shapeInit);
        return after(formBytes(fields), function (converted) {
          var headers = apply(requestHeaders, shape, []);
          var list = headerList(headers);
          if (!apply(headersHas, headers, ["Content-Type"]))
            addHeader(list, "content-type", converted.type);
          return sendMarked(apply(requestUrl, shape, []), apply(requestMethod, shape, []), list,
                            converted.bytes, apply(requestSignal, shape, []));
        });
      }
      // The bridge's bodies, a text or a byte array, go as they are: no copy through a Request.
      if (!target.request && (typeof form === "string" || apply(arrayKind, form, []) === "Uint8Array")) {
        var plainInit = create(null);
        plainInit.method = init.method;
        plainInit.headers = init.headers;
        plainInit.signal = init.signal;
        var plain = new NativeRequest(where.href, plainInit);
        var given = apply(requestHeaders, plain, []);
        var list = headerList(given);
        if (typeof form === "string" && !apply(headersHas, given, ["Content-Type"]))
          addHeader(list, "content-type", "text/plain;charset=UTF-8");
        return sendMarked(apply(requestUrl, plain, []), apply(requestMethod, plain, []), list,
                          form, apply(requestSignal, plain, []));
      }
      // A Request reads any body the way fetch would, its Content-Type included.
      var request = new NativeRequest(target.request ? input : where.href, init);
      var read = apply(requestBytes, request, []);
    } catch (error) {
      return fail(error);
    }
    return after(read, function (bytes) {
      return sendMarked(apply(requestUrl, request, []), apply(requestMethod, request, []),
                        headerList(apply(requestHeaders, request, [])), bytes,
                        apply(requestSignal, request, []));
    });
  };
  window.fetch = transportFetch;

  // A beacon cannot carry the mark: one to the transport goes as a marked call instead.
  if (nativeBeacon) {
    navigator.sendBeacon = function sendBeacon(url, data) {
      var where = resolved(String(url));
      if (!where.transport) return apply(nativeBeacon, navigator, [where.href, data]);
      var call = create(null);
      call.method = "POST";
      if (data !== undefined && data !== null) call.body = data;
      after(apply(transportFetch, window, [where.href, call]), undefined, function () {});
      return true;
    };
  }
})
)JS";

}  // namespace

// The script text is only a parenthesised function expression followed by a line end, and the call
// appended here is what runs it. For a mark abc the result ends in `})`, then a line end, then
// `("abc");`. The function therefore runs as soon as the text is evaluated, with the mark as its
// one argument.
std::string transport_script(std::string_view mark) {
  // As JSON: a JSON text is a JavaScript literal.
  return std::string(kScript) + "(" + util::json::to_text(util::json::Json(std::string(mark))) +
         ");\n";
}

}  // namespace platform
