// Text search shared by the page (marks on the drawn pages) and the engine
// worker (matches across the document): optionally case-sensitive and whole
// words; runs of white space match as one, and CJK text is found whatever
// spaces a file put between its characters.
(function (root) {
  'use strict';

  var CJK = /[\u2e80-\u9fff\uac00-\ud7af\uf900-\ufaff\uff00-\uffef\u3000-\u303f]/;
  var SPACE = /\s/;

  function isCjk(ch) { return !!ch && CJK.test(ch); }
  function isWordChar(ch) { return !!ch && !isCjk(ch) && /[\p{L}\p{N}_]/u.test(ch); }

  // The text as searched, with the place in the original of each character
  // (and one past the end).
  function fold(text, caseSensitive) {
    var out = '';
    var at = [];
    for (var i = 0; i < text.length; i++) {
      var ch = text[i];
      if (SPACE.test(ch)) {
        var j = i;
        while (j < text.length && SPACE.test(text[j])) j++;
        if (!(isCjk(out.charAt(out.length - 1)) && isCjk(text[j]))) { out += ' '; at.push(i); }
        i = j - 1;
        continue;
      }
      var low = caseSensitive ? ch : ch.toLowerCase();
      out += low.length === 1 ? low : ch;
      at.push(i);
    }
    at.push(text.length);
    return { text: out, at: at };
  }

  // Non-overlapping matches of query in text: [{start, end}] in text's own
  // character offsets. opts: {caseSensitive, wholeWord}.
  function matches(text, query, opts) {
    opts = opts || {};
    var q = fold(String(query).trim(), opts.caseSensitive).text;
    if (!q) return [];
    var t = fold(String(text), opts.caseSensitive);
    var s = t.text;
    var out = [];
    for (var k = s.indexOf(q); k >= 0; k = s.indexOf(q, k + 1)) {
      var end = k + q.length;
      if (opts.wholeWord && ((isWordChar(s[k - 1]) && isWordChar(s[k])) || (isWordChar(s[end - 1]) && isWordChar(s[end])))) continue;
      out.push({ start: t.at[k], end: t.at[end - 1] + 1 });
      k = end - 1;
    }
    return out;
  }

  root.__kwFind = { matches: matches, isCjk: isCjk };
})(typeof self !== 'undefined' ? self : this);
