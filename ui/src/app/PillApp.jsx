// The session pill's root; its screen arrives with the pill page.
export default function PillApp() {
  return <div className="pill-root" data-testid="pill-root" />;
}
