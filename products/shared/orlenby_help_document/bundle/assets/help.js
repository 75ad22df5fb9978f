// Opens the question entry named by the URL fragment and scrolls it to the top.
(function () {
  "use strict";

  function reveal() {
    var id = window.location.hash.slice(1);
    if (!id) return;
    try {
      id = decodeURIComponent(id);
    } catch (e) {
      return;
    }
    var target = document.getElementById(id);
    if (!target) return;
    var block = target.tagName === "DETAILS" ? target : target.closest("details");
    if (block) block.open = true;
    target.scrollIntoView({ block: "start" });
  }

  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", reveal);
  } else {
    reveal();
  }
  window.addEventListener("hashchange", reveal);
})();
