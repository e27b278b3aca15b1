import type { Thing } from "./thing";
export interface Shape<T extends object = {}> { area(): number; readonly tag?: T }
export abstract class Circle implements Shape<Thing> {
  constructor(private readonly r: number) {}
  @memo() area(): number { return Math.PI * this.r ** 2; }
}
export type Pair = [a: string, b?: number] | Record<keyof Thing, never>;
export enum Color { Red = 1, Green }
namespace NS.Inner { export const v = <T,>(x: T): T => x as unknown as T; }
declare module "m" { function f(): void; }
export default function make(s: Shape): s is Circle { return s satisfies Shape; }
