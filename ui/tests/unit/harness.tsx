import { act, render } from "@testing-library/react";
import { options } from "preact";
import * as React from "react";
import { I18nextProvider } from "react-i18next";
import { onTestFinished, vi } from "vitest";
import { Frame } from "../../src/frame/Frame";
import { i18next } from "../../src/i18n/setup";
import { FakeBackend, type FakeOptions } from "../../testing/fakeBackend";

/** Lets pending replies and the renders they cause run. */
export async function settle(rounds = 5): Promise<void> {
  for (let i = 0; i < rounds; i++) {
    await act(async () => {
      await new Promise((r) => setTimeout(r, 0));
    });
  }
}

/** `prepare` scripts the fake before the frame's first calls. */
export async function renderFrame(options: FakeOptions = {}, prepare?: (fake: FakeBackend) => void) {
  const fake = new FakeBackend(options).install(window);
  prepare?.(fake);
  const view = render(
    <I18nextProvider i18n={i18next}>
      <Frame />
    </I18nextProvider>,
  );
  await settle();
  return { fake, ...view };
}

/** The English or German text of a key, filled in. */
export function text(key: string, params: Record<string, string> = {}, lng?: string): string {
  return i18next.t(key, { ...params, lng });
}

// Counts the components drawn: React's Profiler, or Preact's hook after each
// diff when the compatibility layer stands in for React.
function renderCounter() {
  let n = 0;
  const Profiler = (React as { Profiler?: typeof React.Profiler }).Profiler;
  if (Profiler) {
    return { wrap: (el: React.ReactNode) => <Profiler id="frame" onRender={() => void n++}>{el}</Profiler>, count: () => n, stop: () => {} };
  }
  const before = options.diffed;
  options.diffed = (vnode) => {
    if (typeof vnode.type === "function") n++;
    before?.(vnode);
  };
  return { wrap: (el: React.ReactNode) => el, count: () => n, stop: () => void (options.diffed = before) };
}

// The frame on a clock the test moves: polls, time-outs and replies.
export async function renderOnClock(options: FakeOptions = {}, prepare?: (fake: FakeBackend) => void) {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
  const fake = new FakeBackend(options).install(window);
  prepare?.(fake);
  const counter = renderCounter();
  onTestFinished(counter.stop);
  const view = render(
    counter.wrap(
      <I18nextProvider i18n={i18next}>
        <Frame />
      </I18nextProvider>,
    ),
  );
  const advance = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
  for (let i = 0; i < 5; i++) await advance(10);
  return { fake, ...view, advance, commits: counter.count };
}
