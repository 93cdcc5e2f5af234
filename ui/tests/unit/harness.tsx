import { act, render } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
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

export async function renderFrame(options: FakeOptions = {}) {
  const fake = new FakeBackend(options).install(window);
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
