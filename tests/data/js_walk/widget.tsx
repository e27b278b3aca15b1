import React, { useState, useEffect } from 'react';
import type { Repo } from './repo';
import { type Logger, makeLogger as mk } from './log';
import * as ns from './ns';
import styles from './widget.css';
export { helper as assist, default } from './helpers';
export * from './all';
export * as tools from './tools';

const { readFile } = require('fs');

@Component({ selector: 'widget' })
export class Store extends ns.Base implements Loader<Repo> {
  @Inject() private repo: Repo;
  constructor(private log: Logger, cache: Cache) {
    super(log);
  }
  load(repo: string) {
    this.repo.load();
    this.log.info(repo);
    ns.sub.fn();
    window.location.reload();
    console.log(readFile);
    return new Repo().save();
  }
}

export function Widget({ title, onClose }: Props) {
  const [count, setCount] = useState(0);
  useEffect(() => {
    const timer = setTimeout(tick, 10);
    return () => clearTimeout(timer);
  }, [count]);
  const mk = (x: number) => x;
  mk(count);
  return (
    <ns.Panel title={title} onClose={onClose}>
      <Header.Title>{styles.title}</Header.Title>
      <div onClick={() => setCount(count + 1)}>{count}</div>
      <Footer render={tick} />
    </ns.Panel>
  );
}

function tick(): void {}
