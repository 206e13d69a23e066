// The brand mark: the full logo, or the icon alone in a narrow sidebar.
export function BrandLogo({ compact = false }: { compact?: boolean }) {
  return (
    <div className="brand-logo" role="img" aria-label="Quorvane">
      {compact ? (
        <img src="/brand/quorvane-icon.svg" alt="" width={32} height={32} />
      ) : (
        <img src="/brand/quorvane-logo.svg" alt="" height={28} />
      )}
    </div>
  );
}
