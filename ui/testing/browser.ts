// Entry of the fake back end for the browser tests: built on its own and run
// before the page, where the desktop shell's user script would run.
import { FakeBackend, type FakeOptions } from "./fakeBackend";
import { fixtures } from "./fixtures";

declare global {
  interface Window {
    __VOXLANE_FAKE__?: FakeBackend;
    __VOXLANE_FAKE_OPTIONS__?: FakeOptions;
    __VOXLANE_FIXTURES__?: typeof fixtures;
  }
}

window.__VOXLANE_FIXTURES__ = fixtures;
window.__VOXLANE_FAKE__ = new FakeBackend(window.__VOXLANE_FAKE_OPTIONS__).install(window);
