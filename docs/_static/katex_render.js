// Loads KaTeX (copied into _static/katex by the site's build) and renders the
// \( \) and \[ \] spans that Sphinx and nbsphinx write for formulas.
(function () {
  const here = document.currentScript.src.replace(/[^/]*$/, "");
  const css = document.createElement("link");
  css.rel = "stylesheet";
  css.href = here + "katex/katex.min.css";
  document.head.appendChild(css);
  function load(src) {
    return new Promise(function (resolve, reject) {
      const s = document.createElement("script");
      s.src = here + src;
      s.onload = resolve;
      s.onerror = reject;
      document.head.appendChild(s);
    });
  }
  function render() {
    renderMathInElement(document.body, {
      delimiters: [
        { left: "\\[", right: "\\]", display: true },
        { left: "\\(", right: "\\)", display: false },
      ],
      ignoredClasses: ["highlight", "pre"],
      throwOnError: false,
    });
  }
  load("katex/katex.min.js")
    .then(function () { return load("katex/auto-render.js"); })
    .then(function () {
      if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", render);
      else render();
    });
})();
