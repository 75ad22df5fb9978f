export function fakeBootstrapSource(): string;
