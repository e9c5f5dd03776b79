import type { Miam } from "../miams/miam";
import { useI18n } from "./i18n-context";
import { MiamAvatar } from "./MiamAvatar";

export interface MiamPreviewProps {
  miam: Miam;
}

export function MiamPreview({ miam }: MiamPreviewProps) {
  const { t } = useI18n();
  const name = miam.name.trim();
  const mission = miam.mission.trim();
  return (
    <div class="miam-preview" style={{ "--miam-color": miam.color }}>
      <MiamAvatar miam={miam} size="md" className="miam-preview__avatar" />
      <div class="miam-preview__body">
        <span class="miam-preview__name">{name || t("editor.unnamed")}</span>
        {miam.promise.trim() !== "" && (
          <span class="miam-preview__promise">{`« ${miam.promise} »`}</span>
        )}
        {mission !== "" && <span class="miam-preview__mission">{mission}</span>}
      </div>
    </div>
  );
}
