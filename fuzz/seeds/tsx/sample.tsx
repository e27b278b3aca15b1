import React, { useState } from "react";
type Props = { title: string; items?: string[] };
export const List: React.FC<Props> = ({ title, items = [] }) => {
  const [open, setOpen] = useState<boolean>(false);
  return (<section className="list"><h1 onClick={() => setOpen(!open)}>{title}</h1>
    {open && items.map((item, i) => <Item key={i} {...{ item }} />)}<></></section>);
};
function Item<T,>({ item }: { item: T }) { return <li>{String(item)}</li>; }
