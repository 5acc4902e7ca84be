// The request window's root; its card arrives with the request window page.
export default function IncomingWindowApp() {
  return <div className="incoming-root" data-testid="incoming-root" />;
}
