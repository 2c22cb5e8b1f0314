// The shell's guard for a window whose zoom hotkeys are off: the page keeps its
// zoom under a touchscreen's pinch. The engine pinch-zooms on two fingers only
// when the page leaves their touches alone, so the guard takes them first. (The
// window itself keeps ctrl+wheel and a touchpad's pinch from the engine.)
(function () {
  'use strict';
  const options = { passive: false, capture: true };
  for (const type of ['touchstart', 'touchmove']) {
    window.addEventListener(
      type,
      (e) => {
        if (e.touches.length > 1 && e.cancelable) e.preventDefault();
      },
      options,
    );
  }
})();
